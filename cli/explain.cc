#include "cli/explain.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "codec/decoder.h"
#include "codec/header.h"
#include "codec/utf8.h"
#include "hp28/import.h"
#include "platform/notes.h"
#include "platform/process.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// At most this much of a line is shown.
constexpr std::size_t kShownBytes = 48;

// A line as a terminal can show it: control bytes as "?", and bytes above
// 127 only when they are UTF-8.
std::string printable(std::string text) {
  const bool utf8 = utf8_valid(text);
  for (char& c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || (b >= 128 && !utf8)) c = '?';
  }
  return text;
}

std::string hex_bytes(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (char c : bytes) {
    std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

// Line number (from 1) of byte `offset`, counting line feeds before it.
std::int64_t line_of(Stream& src, std::int64_t offset) {
  stream_seek(src, 0);
  std::int64_t line = 1;
  for (std::int64_t i = 0; i < offset; ++i) {
    const int c = stream_get(src);
    if (c < 0) break;
    if (c == '\n') ++line;
  }
  return line;
}

std::string bytes_between(Stream& src, std::int64_t from, std::int64_t to) {
  std::string out;
  stream_seek(src, from);
  for (std::int64_t i = from; i < to && out.size() < 8; ++i) {
    const int c = stream_get(src);
    if (c < 0) break;
    out += static_cast<char>(c);
  }
  return out;
}

// The code point of one UTF-8 sequence that reads as a character.
char32_t code_point(const std::string& bytes) {
  Utf8Reader r;
  for (const char c : bytes)
    if (utf8_take(r, static_cast<unsigned char>(c)) != Utf8Step::more) break;
  return r.code;
}

std::string where(std::int64_t line, std::int64_t offset) {
  return "line " + std::to_string(line) + ", byte offset " + std::to_string(offset);
}

}  // namespace

std::string reason_word(const char* word) { return word == nullptr || word[0] == '\0' ? "''" : word; }

bool looks_like_utf8_text(Stream& src) {
  const std::int64_t at = stream_tell(src);
  stream_seek(src, 0);
  Utf8Reader r;
  bool valid = true;
  bool multi = false;  // a sequence of more than one byte was read
  const auto take = [&](unsigned char b) {
    multi = multi || b >= 0x80;
    valid = utf8_take(r, b) != Utf8Step::invalid;
  };
  while (valid) {
    const unsigned char* p;
    std::size_t n = stream_read_window(src, &p);
    if (n == 0) {
      const int c = stream_get(src);
      if (c < 0) break;
      take(static_cast<unsigned char>(c));
      continue;
    }
    for (std::size_t i = 0; i < n && valid;) {
      // Plain ASCII goes by eight bytes at a time; only a sequence needs the rules.
      if (r.need == 0 && n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          i += 8;
          continue;
        }
      }
      take(p[i++]);
    }
    stream_consume(src, n);
  }
  stream_seek(src, at);
  return valid && r.need == 0 && multi;
}

void note_utf8_source(const char* word) {
  note_write(std::string("kestrel: ") + word + " looks like UTF-8 text; add /FROMUTF8 to read it as such");
}

namespace {

// A word as it is typed at the system's prompt: quoted when it holds more
// than letters, digits and the marks a path or an option word uses.
std::string typed_word(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-+=.,:/\\@%") == std::string_view::npos;
  if (plain) return std::string(word);
  const char quote = path_style() == PathStyle::windows ? '"' : '\'';
  return quote + std::string(word) + quote;
}

}  // namespace

void note_utf8_in_place(const char* word, TranslationMode from, const std::vector<std::string>& job) {
  // Only a mode without escapes gives the file its bytes back: the source's
  // own, or the one that writes line breaks in strings as it does.
  TranslationMode back = from;
  for (TranslationMode m = kModeCount - 1; m >= 0 && mode_rules(back).escape_limit > 127; --m)
    if (mode_rules(m).escape_limit <= 127 && mode_rules(m).crlf_in_strings == mode_rules(from).crlf_in_strings)
      back = m;
  std::string again = "kestrel";
  for (const std::string& w : job) {
    again += ' ';
    again += typed_word(w);
  }
  note_write(std::string("kestrel: ") + word + " looked like UTF-8 text and is now converted as calculator bytes; " +
             "to read it as UTF-8: kestrel " + typed_word(word) + " /T48:" + std::to_string(back) + ", then " + again +
             " /FROMUTF8");
}

void note_transfer_file_source(const char* word) {
  note_write(std::string("kestrel: ") + word + " is an HP 48 transfer file, no HP 28 capture; /T48:n re-translates it");
}

HeaderSearch search_header(Stream& src, std::int64_t start) {
  HeaderSearch found;
  stream_seek(src, start);
  std::int64_t line = 1;
  bool line_start = true;
  std::string head;  // the start of the current line, while it is line 1 or may be a header
  for (;;) {
    const std::int64_t at = stream_tell(src);
    const int c = stream_get(src);
    if (c < 0) break;
    found.empty = false;
    if (line_start && line > 1) {
      // Only a line that begins like a header is worth the parser's look.
      const std::string lead = bytes_between(src, at, at + 5);
      if (lead == "%%HP:") {
        stream_seek(src, at);
        HeaderFields fields;
        if (parse_header(src, fields) == 0) {
          found.header_line = line;
          break;
        }
      }
      stream_seek(src, at + 1);
    }
    if (line == 1 && c != '\r' && c != '\n' && head.size() < kShownBytes) head += static_cast<char>(c);
    line_start = c == '\n';
    if (line_start) ++line;
  }
  found.first_line = printable(head);
  if (start == 0 && head.starts_with("\xef\xbb\xbf")) {
    stream_seek(src, 3);
    HeaderFields fields;
    found.after_mark = parse_header(src, fields) == 0;
    found.first_line = printable(head.substr(3));
  }
  stream_seek(src, 0);
  return found;
}

std::string explain_bad_header(Stream& src, std::int64_t start, const char* word) {
  const HeaderSearch found = search_header(src, start);
  std::string text = std::string("kestrel: ") + word + ": ";
  if (found.empty) return text + "the file is empty; a transfer file begins with a header such as %%HP: T(3)A(D)F(.);";
  if (found.after_mark) return text + "the header stands behind a UTF-8 byte-order mark: add /FROMUTF8";
  text += "no valid transfer header; the first line is \"" + found.first_line + "\"";
  if (found.header_line > 0)
    text += "; line " + std::to_string(found.header_line) + " holds a header: remove the lines above it";
  return text;
}

namespace {

// The line for the refused sequence that begins at `at`: `c` is what
// read_utf8_char gave for it, and the source stands just behind it.
std::string refused_utf8(Stream& src, std::int64_t at, int c, const char* word) {
  const std::string bytes = bytes_between(src, at, stream_tell(src));
  const std::int64_t line = line_of(src, at);
  std::string text = std::string("kestrel: ") + word + ": " + where(line, at) + ": ";
  if (c == kInvalidSequence) return text + "malformed UTF-8 (bytes " + hex_bytes(bytes) + ")";
  char u[16];
  std::snprintf(u, sizeof u, "U+%04lX", static_cast<unsigned long>(code_point(bytes)));
  return text + "the character " + u + " has no calculator code";
}

// The first refused sequence from `at` up to `end` (-1: up to the end of
// the source or, with `one_line`, of the line), each read as it stands.
std::string first_refused(Stream& src, std::int64_t at, std::int64_t end, bool one_line, const char* word) {
  stream_seek(src, at);
  for (;;) {
    at = stream_tell(src);
    if (end >= 0 && at >= end) return std::string();
    const int c = read_utf8_char(src);
    if (c == -1 || (one_line && c == '\n')) return std::string();
    if (c == kInvalidSequence || c == kNoCalculatorChar) return refused_utf8(src, at, c, word);
  }
}

}  // namespace

std::string explain_bad_utf8(Stream& src, TranslationMode mode, const char* word) {
  stream_seek(src, 0);
  const std::int64_t start = skip_byte_order_mark(src);
  // The header line takes no character the calculator lacks.
  std::string text = first_refused(src, start, -1, true, word);
  if (!text.empty()) return text;
  // The body is read as the conversion reads it, so that a character a
  // comment turns into "?" is passed over; the refused one lies among the
  // bytes of the decoder's call that gave up.
  Decoder d;
  for (;;) {
    const std::int64_t at = stream_tell(src);
    int state = kSyntaxCode;
    const int c = decode_char(d, src, mode, state, CharForm::utf8);
    if (c == -1) return std::string();
    if (c == kInvalidSequence) {
      const std::int64_t end = stream_tell(src);
      text = first_refused(src, at, end, false, word);
      return text.empty() ? first_refused(src, at, -1, false, word) : text;
    }
  }
}

std::string explain_bad_capture(Stream& src, const char* word) {
  stream_seek(src, 0);
  Capture capture;
  char name[kNameBufferSize];
  static_cast<void>(read_name_line(src, name));
  for (;;) {
    const std::int64_t before = stream_tell(src);
    const int c = read_capture_char(capture, src);
    if (c == -1) return std::string();
    if (c != -2) continue;
    const std::int64_t after = stream_tell(src);
    std::string bytes = bytes_between(src, before, after);
    std::int64_t at = before;
    const std::size_t esc = bytes.find('\x1b');
    if (esc != std::string::npos) {
      at += static_cast<std::int64_t>(esc);
      bytes.erase(0, esc);
    }
    const std::int64_t line = line_of(src, at);
    return std::string("kestrel: ") + word + ": " + where(line, at) +
           ": a printer sequence the import does not know (bytes " + hex_bytes(bytes) + ")";
  }
}

}  // namespace kestrel
