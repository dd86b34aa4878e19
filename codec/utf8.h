// The UTF-8 form of a transfer text: every calculator character written as
// the UTF-8 sequence of its Unicode character (codec/charset.h), laid out as
// translation mode 0, so that an ordinary editor shows and keeps it. Reading
// takes every variant of the table and rejects what is not UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/charset.h"
#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;
struct Decoder;
struct Encoder;

// UTF-8 read one byte at a time by the standard's rules: no overlong form,
// no surrogate, nothing beyond U+10FFFF, no sequence cut short. Every reader
// of UTF-8 here takes its bytes through utf8_take.
struct Utf8Reader {
  int need = 0;             // continuation bytes still to come
  unsigned char lo = 0x80;  // the range the next continuation byte must lie in,
  unsigned char hi = 0xBF;  // narrower after some first bytes
  char32_t code = 0;        // the character so far
};

enum class Utf8Step {
  done,     // `code` is a whole character (an ASCII byte is one at once)
  more,     // the sequence goes on
  invalid,  // the byte cannot stand here; the reader starts afresh with the next one
};

inline Utf8Step utf8_take(Utf8Reader& r, unsigned char b) {
  if (r.need > 0) {
    if (b < r.lo || b > r.hi) {
      r = Utf8Reader{};
      return Utf8Step::invalid;
    }
    r.code = r.code << 6 | (b & 0x3Fu);
    r.lo = 0x80;
    r.hi = 0xBF;
    return --r.need > 0 ? Utf8Step::more : Utf8Step::done;
  }
  if (b < 0x80) {
    r.code = b;
    return Utf8Step::done;
  }
  // 80..BF continue a sequence and start none; C0 and C1 could only start
  // overlong forms; F5..FF start nothing at all.
  if (b >= 0xC2 && b <= 0xDF) {
    r.need = 1;
    r.code = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    r.need = 2;
    r.code = b & 0x0Fu;
    if (b == 0xE0) r.lo = 0xA0;  // overlong below
    if (b == 0xED) r.hi = 0x9F;  // surrogates above
  } else if (b >= 0xF0 && b <= 0xF4) {
    r.need = 3;
    r.code = b & 0x07u;
    if (b == 0xF0) r.lo = 0x90;  // overlong below
    if (b == 0xF4) r.hi = 0x8F;  // beyond U+10FFFF above
  } else {
    return Utf8Step::invalid;
  }
  return Utf8Step::more;
}

// Whether `bytes` is UTF-8 from its first byte through its last, with no
// sequence cut short at the end.
bool utf8_valid(std::string_view bytes);

// What reading a UTF-8 character can give besides a code 0..255 or -1 at
// end of file.
inline constexpr int kInvalidSequence = -2;   // not UTF-8: a stray continuation byte, an overlong
                                              // form, a surrogate, a code point beyond U+10FFFF,
                                              // a sequence cut short by another byte or the end
inline constexpr int kNoCalculatorChar = -3;  // UTF-8, but a character the calculator does not have

// The rest of the character whose first byte `first` (0..255) has just been
// read from `src`: its code, kInvalidSequence or kNoCalculatorChar. An "x"
// looks at the next two bytes for a combining macron and leaves them when
// they are not one.
int utf8_char_after(Stream& src, int first);

// The next character: its code, -1 at end of file, or one of the two above.
int read_utf8_char(Stream& src);

// Writes `code` (0..255) as its UTF-8 sequence.
void put_utf8_char(Stream& out, int code);

// Writes one character in the output's form: in UTF-8 form the character
// alone (mode 0 has no escapes and keeps a line feed a line feed), else by
// encode_char in mode `to`.
void write_char(Encoder& e, int ch, Stream& out, TranslationMode to, CharForm form);

// At the start of a source in UTF-8 form: steps over a byte-order mark.
// Returns where the text begins, 3 behind a mark, else 0 (the stream is
// then back at 0).
std::int64_t skip_byte_order_mark(Stream& src);

// The body of a re-translation where the source, the output or both are in
// UTF-8 form: exactly decode_char piped into write_char, most of it through
// the re-translation loop when only one side is in UTF-8 form
// (codec/transcode.h). 0, or kInvalidSequence when the source holds what
// cannot be read (the output is then incomplete and must not be kept).
int transcode_forms(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, CharForm from_form,
                    TranslationMode to, CharForm to_form);

}  // namespace kestrel
