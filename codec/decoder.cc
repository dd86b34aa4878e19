#include "codec/decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/ascii.h"
#include "codec/mnemonic_index.h"
#include "codec/syntax.h"
#include "codec/utf8.h"
#include "platform/stream.h"

namespace kestrel {

namespace {

// Bytes that need more than "return it as it stands": the ones the syntax
// tracking reacts to, the backslash in the escaping modes, end of file, and
// in UTF-8 form every byte that starts a sequence of its own or, like "x",
// may be the first of two characters that read as one.
// Indexed by [UTF-8 form * 2 + escaping mode][ch + 1], so that -1 needs no test of its own.
constexpr std::array<std::array<bool, 257>, 4> make_special() {
  std::array<std::array<bool, 257>, 4> t{};
  for (std::size_t row = 0; row < t.size(); ++row) {
    t[row][0] = true;  // end of file
    for (int ch = 0; ch < 256; ++ch) t[row][static_cast<std::size_t>(ch) + 1] = is_syntax_char(ch);
    if (row & 1) t[row]['\\' + 1] = true;
    if (row & 2) {
      t[row]['x' + 1] = true;
      for (std::size_t ch = 128; ch < 256; ++ch) t[row][ch + 1] = true;
    }
  }
  return t;
}
constexpr auto kSpecial = make_special();

constexpr std::size_t special_row(TranslationMode mode, CharForm form) {
  return (form == CharForm::utf8 ? 2u : 0u) + (mode_rules(mode).escapes ? 1u : 0u);
}

// The byte behind a backslash in a mode that escapes. Returns the character the
// sequence stands for, or -1 when it is not one (the stream is then back
// just behind the backslash).
int read_escape(Decoder& d, Stream& src, TranslationMode mode) {
  d.resume_position = stream_tell(src);
  const int b1 = stream_get(src);
  if (b1 < 0) return -1;  // nothing behind the backslash: nothing to give back
  if (b1 == '\\') return '\\';
  const int b2 = stream_get(src);
  int value = -1;
  if (is_ascii_digit(b1)) {
    if (is_ascii_digit(b2)) {
      const int b3 = stream_get(src);
      if (is_ascii_digit(b3)) {
        const int v = (b1 - '0') * 100 + (b2 - '0') * 10 + (b3 - '0');
        if (v <= escape_limit(mode)) value = v;
      }
    }
  } else if (is_printable_pair(b1, b2)) {
    const int code = mnemonic_code(b1, b2);
    if (code != 0 && code <= escape_limit(mode)) value = code;
  }
  if (value < 0) stream_seek(src, d.resume_position);
  return value;
}

// A CR inside a string, with a LF behind it, is one line feed; the stream
// then stands behind the LF, else just behind the CR.
int join_line_break(Stream& src) {
  const int next = stream_get(src);
  if (next == '\n') return '\n';
  if (next >= 0) stream_seek(src, stream_tell(src) - 1);
  return '\r';
}

// The syntax steps outside a count (codec/syntax.h), a CR LF inside a
// string or run joined into one line feed first. Returns the character,
// the joined CR LF as its LF, and its SyntaxState in `state`.
int decode_syntax(Decoder& d, Stream& src, int ch, int& state) {
  const bool in_run = d.run_left != 0;
  if (ch == '\r' && (d.in_string || in_run)) {
    // A line break inside a string is one character, whichever way it is written.
    ch = join_line_break(src);
  } else {
    track_syntax(d, ch, in_run);
  }
  state = (d.in_comment ? kSyntaxComment : kSyntaxCode) + ((d.in_string || d.run_left != 0) ? kSyntaxString : 0);
  if (d.run_left > 0) --d.run_left;
  return ch;
}

// Everything but the plain byte in code, string or comment. Kept out of
// line so that the common path needs no saved registers.
[[gnu::noinline]] int decode_slow(Decoder& d, Stream& src, TranslationMode mode, int& state, int ch, CharForm form) {
  bool no_such_char = false;
  if (form == CharForm::utf8 && (ch >= 128 || ch == 'x')) {
    ch = utf8_char_after(src, ch);
    if (ch == kInvalidSequence) return kInvalidSequence;
    if (ch == kNoCalculatorChar) {
      // Acceptable only inside a comment, which the tracking below tells.
      ch = '?';
      no_such_char = true;
    }
  }
  if (ch == '\\' && mode_rules(mode).escapes) {
    const int v = read_escape(d, src, mode);
    if (v >= 0) {
      ch = v;
      d.escaped = true;
    }
  }

  if (d.count_state == kNoCount) {
    ch = decode_syntax(d, src, ch, state);
  } else {
    track_count(d, ch);
    state = kSyntaxString;
  }
  if (no_such_char && state != kSyntaxComment) return kInvalidSequence;

  d.resume_position = stream_tell(src);
  d.previous_char = ch;
  return ch;
}

}  // namespace

int decode_char(Decoder& d, Stream& src, TranslationMode mode, int& state, CharForm form) {
  if (stream_tell(src) != d.resume_position) [[unlikely]] {
    // Someone moved the source: what was open before that point means nothing here.
    d.run_left = 0;
    d.in_string = false;
    d.in_comment = false;
    d.count_state = kNoCount;
    d.previous_char = -1;
  }
  d.escaped = false;
  const int ch = stream_get(src);
  if (!kSpecial[special_row(mode, form)][static_cast<std::size_t>(ch + 1)] && d.count_state == kNoCount) [[likely]] {
    state = (static_cast<int>(d.in_comment) << 1) | static_cast<int>(d.in_string | (d.run_left != 0));
    d.run_left -= d.run_left > 0;
    d.resume_position = stream_tell(src);
    d.previous_char = ch;
    return ch;
  }
  return decode_slow(d, src, mode, state, ch, form);
}

}  // namespace kestrel
