#include "app/extract.h"

#include <string_view>

#include "app/names.h"
#include "codec/ascii.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/utf8.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// The "/Angle " value must begin with one of the three names, whole.
bool known_angle(std::string_view value) {
  return starts_with_word(value, "Radians") || starts_with_word(value, "Grads") || starts_with_word(value, "Degrees");
}

// Whether the byte just read (a "/" taken from a single byte) stands at the
// start of a line of the file. The stream is set back to where it was, so
// the decoder keeps its state.
bool at_line_start(Stream& src) {
  std::int64_t pos = stream_tell(src);
  if (pos < 2) return true;
  if (stream_seek(src, pos - 2) != 0) return false;
  int before = stream_get(src);
  stream_seek(src, pos);
  return before == '\n';
}

// Whether the next two bytes are CR LF, read without consuming them.
bool line_continues(Stream& src) {
  std::int64_t pos = stream_tell(src);
  int b1 = stream_get(src);
  int b2 = b1 < 0 ? -1 : stream_get(src);
  stream_seek(src, pos);
  return b1 == '\r' && b2 == '\n';
}

enum class LineVerdict { read_on, found, invalid };

// One line (its first piece) met before the variable: the wanted "/Var "
// line, a line the file may hold, whose angle or fraction mark goes into
// `header`, or one that makes the file invalid.
LineVerdict take_line(std::string_view line, const char* name, HeaderFields& header) {
  if (starts_with_word(line, "/Var ")) {
    const VarMatch r = match_var_line(line.substr(5), name);
    if (r == VarMatch::wanted) return LineVerdict::found;
    return r == VarMatch::malformed ? LineVerdict::invalid : LineVerdict::read_on;
  }
  if (starts_with_word(line, "/Angle ")) {
    std::string_view value = line.substr(7);
    if (!known_angle(value)) return LineVerdict::invalid;
    // Upper-cased, so that the transfer header written from it reads back.
    header.angle_letter = ascii_upper(value[0]);
    return LineVerdict::read_on;
  }
  if (starts_with_word(line, "/FractionMark ")) {
    char mark = line.size() > 14 ? line[14] : '\0';
    if (mark != '.' && mark != ',') return LineVerdict::invalid;
    header.fraction_mark = mark;
    return LineVerdict::read_on;
  }
  // Lines this system writes itself, linked entries included.
  if (starts_with_word(line, "/InstallDir") || starts_with_word(line, "/AutoExec") ||
      starts_with_word(line, "/Link ")) {
    return LineVerdict::read_on;
  }
  if (line[0] != '/') return LineVerdict::read_on;                     // body text
  if (line.size() > 1 && line[1] == '/') return LineVerdict::read_on;  // separators and the title line
  return LineVerdict::invalid;
}

// The rest of a line continued with a backslash, through its line feed;
// false when the source ends first.
bool skip_continued_line(Decoder& d, Stream& src, TranslationMode from, int& state) {
  int c;
  do {
    c = decode_char(d, src, from, state);
  } while (c >= 0 && c != '\n');
  return c >= 0;
}

// The next character after any blanks, each of them held back: blanks at
// the very end are not written, and a comment that runs to the end of its
// line takes them with it.
int next_after_blanks(Decoder& d, Stream& src, TranslationMode from, int& state, int& held, int& previous) {
  int c = decode_char(d, src, from, state);
  while (c == ' ') {
    ++held;
    previous = ' ';
    c = decode_char(d, src, from, state);
  }
  return c;
}

enum class Backslash { none, raw, continued, source_end };

// A backslash that stands for itself (`c`, not from an escape): one that
// ends its line continues the line, which vanishes with it, held blanks and
// the previous character staying as they were (continued, or source_end
// when the source ends in that line); any other is written as one byte in
// every mode, where the encoder would double it (raw).
Backslash take_backslash(Decoder& d, Stream& src, TranslationMode from, int& state, int c, bool escaped) {
  if (c != '\\' || escaped) return Backslash::none;
  if (!line_continues(src)) return Backslash::raw;
  return skip_continued_line(d, src, from, state) ? Backslash::continued : Backslash::source_end;
}

enum class CommentEnd { text, whole_line, source_end };

// Drops the "@" comments that begin at `c`, one right after another: `c`
// then holds what follows the last of them. A comment that runs to the
// end of its line drops the held blanks; one that opens its line takes the
// whole line with it (whole_line).
CommentEnd drop_comments(Decoder& d, Stream& src, TranslationMode from, int& state, int& c, int previous, int& held) {
  while (c == '@' && state != kSyntaxString) {
    const int end_of_line = previous == '\n' ? '\n' : '\r';
    for (;;) {
      c = decode_char(d, src, from, state);
      if (c < 0) return CommentEnd::source_end;
      if (c == '@') {
        c = decode_char(d, src, from, state);
        break;
      }
      if (c == end_of_line) {
        held = 0;
        if (c == '\n') return CommentEnd::whole_line;
        break;
      }
    }
  }
  return CommentEnd::text;
}

}  // namespace

LocateResult locate_variable(Stream& src, const char* name, HeaderFields& header) {
  header.angle_letter = 'D';
  header.fraction_mark = '.';
  LinePiece p;
  while (read_piece(src, p)) {
    // The rest of a long line is part of that line, never a directive.
    if (!p.starts_line) continue;
    switch (take_line(std::string_view(p.text, p.len), name, header)) {
      case LineVerdict::read_on:
        break;
      case LineVerdict::found:
        stream_seek(src, stream_tell(src));
        return LocateResult::found;
      case LineVerdict::invalid:
        return LocateResult::invalid;
    }
  }
  return src.failed ? LocateResult::invalid : LocateResult::absent;
}

void extract_variable(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                      bool drem, CharForm to_form) {
  int held = 0;
  int previous = '\n';
  for (;;) {
    int state = 0;
    int c = next_after_blanks(d, src, from, state, held, previous);
    if (c < 0) return;
    const bool escaped = d.escaped;
    // The next directive line of the APP file begins here.
    if (previous == '\n' && c == '/' && !escaped && at_line_start(src)) return;

    const Backslash backslash = take_backslash(d, src, from, state, c, escaped);
    if (backslash == Backslash::source_end) return;
    if (backslash == Backslash::continued) continue;

    bool have_char = true;
    if (drem) {
      const CommentEnd end = drop_comments(d, src, from, state, c, previous, held);
      if (end == CommentEnd::source_end) return;
      have_char = end != CommentEnd::whole_line;
    }

    for (; held > 0; --held) write_char(e, ' ', out, to, to_form);
    if (!have_char) continue;
    if (c < 0) return;
    if (backslash == Backslash::raw) {
      stream_put(out, '\\');
    } else {
      write_char(e, c, out, to, to_form);
    }
    previous = c;
  }
}

}  // namespace kestrel
