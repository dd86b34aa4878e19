#include "codec/encoder.h"

#include <array>
#include <cstdint>
#include <limits>

#include "codec/decoder.h"
#include "platform/stream.h"

namespace kestrel {

EncoderState g_encoder;

namespace {

// Bytes that need more than "write it as it stands": the ones the syntax
// tracking reacts to and, in the escaping modes, the backslash and every code
// from 128 up. Indexed by [escaping mode][ch].
constexpr std::array<std::array<bool, 256>, 2> make_special() {
  std::array<std::array<bool, 256>, 2> t{};
  for (int esc = 0; esc < 2; ++esc) {
    for (int ch : {'@', '\r', '\n', '"', '$'}) t[esc][ch] = true;
    if (esc) {
      t[esc]['\\'] = true;
      for (int ch = 128; ch < 256; ++ch) t[esc][ch] = true;
    }
  }
  return t;
}
constexpr auto kSpecial = make_special();

// The escape text of a code: a backslash and a mnemonic, or a backslash and
// three decimal digits.
struct EscapeText {
  unsigned char len;
  char text[4];
};

constexpr EscapeText digits_of(int ch) {
  return {4, {'\\', static_cast<char>('0' + ch / 100), static_cast<char>('0' + ch / 10 % 10),
              static_cast<char>('0' + ch % 10)}};
}

constexpr EscapeText mnemonic_of(const Mnemonic& m) { return {3, {'\\', m.text[0], m.text[1], 0}}; }

// Mode 3, forced: the eight codes of rows 32 to 39 keep their mnemonics,
// every other code is written in digits (even one of 128 to 159).
constexpr std::array<EscapeText, 256> make_forced() {
  std::array<EscapeText, 256> t{};
  for (int ch = 0; ch < 256; ++ch) t[static_cast<std::size_t>(ch)] = digits_of(ch);
  for (std::size_t row = kMode2Rows; row < MnemonicTable.size(); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

// Mode 3, not forced (only codes from 128 up get here): 128 to 159 by
// their row, the rest as when forced.
constexpr std::array<EscapeText, 256> make_plain_escape() {
  std::array<EscapeText, 256> t = make_forced();
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

constexpr auto kForcedEscape = make_forced();
constexpr auto kEscape = make_plain_escape();

static_assert([] {
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    if (MnemonicTable[row].code != 128 + row) return false;
  }
  return true;
}());

std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Escape texts are two to four bytes: byte puts stay inline.
void put_bytes(Stream& out, const char* text, unsigned len) {
  for (unsigned i = 0; i < len; ++i) stream_put(out, static_cast<unsigned char>(text[i]));
}

int finish(int result) {
  EncoderState& e = g_encoder;
  if (e.run_left > 0) --e.run_left;
  e.force_escape = 0;
  return result;
}

// Kept out of line so that the common path needs no saved registers.
[[gnu::noinline]] int encode_slow(int ch, Stream& out, TranslationMode mode) {
  EncoderState& e = g_encoder;

  if (e.count_state != -1) {
    if (ch == ' ') {
      // One more than the count: this very call takes one off again.
      if (e.count_state != -2) {
        e.run_left = saturate(static_cast<std::int64_t>(e.count_state) + 1);
        e.count_state = -1;
      }
    } else {
      if (e.count_state == -2) e.count_state = 0;
      e.count_state = saturate(static_cast<std::int64_t>(e.count_state) * 10 + (ch - '0'));
    }
  }

  const bool in_run = e.run_left != 0;
  switch (ch) {
    case '@':
      e.in_comment = !e.in_comment && !e.in_string && !in_run;
      break;
    case '\r':
    case '\n':
      // A comment ends at the end of its line, whatever the line end is.
      if (!e.in_string) e.in_comment = false;
      break;
    case '"':
      e.in_string = !e.in_string && !in_run && !e.in_comment;
      break;
    case '$':
      if (e.previous_char == 'C' && !e.in_string && !in_run && !e.in_comment) e.count_state = -2;
      break;
    default:
      break;
  }
  e.previous_char = ch;

  int result;
  if ((ch < 128 && e.force_escape == 0) || mode <= 1) {
    if (ch == '\n' && (e.in_string || in_run) && mode != 0) {
      put_bytes(out, "\r\n", 2);
      result = 0;
    } else if (ch == '\\' && mode >= 2) {
      put_bytes(out, "\\\\", 2);
      result = 0;
    } else {
      stream_put(out, static_cast<unsigned char>(ch));
      result = ch;
    }
  } else if (mode == 2 && (ch > 159 || e.force_escape != 0)) {
    stream_put(out, static_cast<unsigned char>(ch));
    result = ch;
  } else {
    const EscapeText& t = (e.force_escape != 0 ? kForcedEscape : kEscape)[static_cast<std::size_t>(ch)];
    put_bytes(out, t.text, t.len);
    result = 0;
  }
  return finish(out.failed ? -1 : result);
}

// n single calls' worth of counting down a counted string's run; a run
// below zero never counts down.
void count_down(std::int32_t& run_left, std::uint32_t n) {
  if (run_left > 0) run_left = run_left > static_cast<std::int64_t>(n) ? run_left - static_cast<std::int32_t>(n) : 0;
}

}  // namespace

int encode_char(int ch, Stream& out, TranslationMode mode) {
  EncoderState& e = g_encoder;
  const unsigned char c = static_cast<unsigned char>(ch);
  if (!kSpecial[mode >= 2][c] && e.count_state == -1 && e.force_escape == 0) [[likely]] {
    stream_put(out, c);
    e.run_left -= e.run_left > 0;
    e.previous_char = c;
    return out.failed ? -1 : c;
  }
  return encode_slow(c, out, mode);
}

void set_force_escape(unsigned char flag) { g_encoder.force_escape = flag; }

int transcode(Stream& src, Stream& out, TranslationMode from, TranslationMode to) {
  // Bytes that neither side treats specially pass straight through as long
  // as neither is reading a count; such runs are copied from the source
  // buffer in one go, with exactly the state changes the single calls would
  // make (each side's run of a counted string counts down, the last byte
  // becomes the previous character). The decoder reacts to the same syntax
  // characters as the encoder, and to the backslash in modes 2 and 3.
  std::array<bool, 256> plain{};
  for (int ch = 0; ch < 256; ++ch) {
    plain[static_cast<std::size_t>(ch)] = !kSpecial[to >= 2][static_cast<std::size_t>(ch)] &&
                                          !(ch == '\\' && from >= 2);
  }
  DecoderState& d = g_decoder;
  EncoderState& e = g_encoder;
  int state = 0;
  for (;;) {
    if (d.count_state == -1 && e.count_state == -1 && e.force_escape == 0 && !src.writing &&
        stream_tell(src) == d.resume_position) {
      const unsigned char* begin = src.buf + src.rpos;
      const unsigned char* end = src.buf + src.rlen;
      const unsigned char* p = begin;
      while (p < end && plain[*p]) ++p;
      if (p != begin) {
        const std::uint32_t n = static_cast<std::uint32_t>(p - begin);
        stream_write(out, begin, n);
        src.rpos += n;
        d.escaped = false;
        d.resume_position = stream_tell(src);
        d.previous_char = e.previous_char = p[-1];
        count_down(d.run_left, n);
        count_down(e.run_left, n);
      }
    }
    const int ch = decode_char(src, from, state);
    if (ch < 0) break;
    encode_char(ch, out, to);
  }
  return 0;
}

}  // namespace kestrel
