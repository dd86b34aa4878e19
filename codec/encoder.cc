#include "codec/encoder.h"

#include <array>
#include <cstdint>

#include "codec/escape_text.h"
#include "codec/syntax.h"
#include "platform/stream.h"

namespace kestrel {

namespace {

// Bytes that need more than "write it as it stands": the ones the syntax
// tracking reacts to and, in the escaping modes, the backslash and every code
// from 128 up. Indexed by [mode][ch].
constexpr std::array<std::array<bool, 256>, kModeCount> make_special() {
  std::array<std::array<bool, 256>, kModeCount> t{};
  for (std::size_t mode = 0; mode < t.size(); ++mode) {
    for (int ch = 0; ch < 256; ++ch) t[mode][static_cast<std::size_t>(ch)] = is_syntax_char(ch);
    if (kModes[mode].escapes) {
      t[mode]['\\'] = true;
      for (std::size_t ch = 128; ch < 256; ++ch) t[mode][ch] = true;
    }
  }
  return t;
}
constexpr auto kSpecial = make_special();

// Escape texts are two to four bytes: byte puts stay inline.
void put_bytes(Stream& out, const char* text, unsigned len) {
  for (unsigned i = 0; i < len; ++i) stream_put(out, static_cast<unsigned char>(text[i]));
}

int finish(Encoder& e, int result) {
  if (e.run_left > 0) --e.run_left;
  e.force_escape = 0;
  return result;
}

// The syntax steps of one character (codec/syntax.h): the count of a
// counted string, then strings, comments and C$, which here act within a
// count too. Whether the character stands in a counted string's run, as it
// was before it.
bool encode_syntax(Encoder& e, int ch) {
  if (e.count_state != kNoCount) {
    track_count(e, ch);
    // The blank that ended the count: finish takes one off the run again.
    if (e.count_state == kNoCount) e.run_left = saturate(static_cast<std::int64_t>(e.run_left) + 1);
  }
  const bool in_run = e.run_left != 0;
  track_syntax(e, ch, in_run);
  e.previous_char = ch;
  return in_run;
}

// Writes the character in the mode's form; the byte's value for a single
// byte, 0 for a sequence.
int put_in_mode(const Encoder& e, int ch, bool in_run, Stream& out, const ModeRules& rules) {
  if ((ch < 128 && e.force_escape == 0) || !rules.escapes) {
    if (ch == '\n' && (e.in_string || in_run) && rules.crlf_in_strings) {
      put_bytes(out, "\r\n", 2);
      return 0;
    }
    if (ch == '\\' && rules.escapes) {
      put_bytes(out, "\\\\", 2);
      return 0;
    }
    stream_put(out, static_cast<unsigned char>(ch));
    return ch;
  }
  if (e.force_escape != 0 ? !rules.forced_escapes : ch > rules.escape_limit) {
    stream_put(out, static_cast<unsigned char>(ch));
    return ch;
  }
  const EscapeText& t = (e.force_escape != 0 ? kForcedEscapeText : kEscapeText)[static_cast<std::size_t>(ch)];
  put_bytes(out, t.text, t.len);
  return 0;
}

// Kept out of line so that the common path needs no saved registers.
[[gnu::noinline]] int encode_slow(Encoder& e, int ch, Stream& out, TranslationMode mode) {
  const bool in_run = encode_syntax(e, ch);
  const int result = put_in_mode(e, ch, in_run, out, mode_rules(mode));
  return finish(e, out.failed ? -1 : result);
}

}  // namespace

int encode_char(Encoder& e, int ch, Stream& out, TranslationMode mode) {
  const unsigned char c = static_cast<unsigned char>(ch);
  if (!kSpecial[static_cast<std::size_t>(mode)][c] && e.count_state == kNoCount && e.force_escape == 0) [[likely]] {
    stream_put(out, c);
    e.run_left -= e.run_left > 0;
    e.previous_char = c;
    return out.failed ? -1 : c;
  }
  return encode_slow(e, c, out, mode);
}

}  // namespace kestrel
