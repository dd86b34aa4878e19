// The UTF-8 form of a transfer text: every calculator character written as
// the UTF-8 sequence of its Unicode character (codec/charset.h), laid out as
// translation mode 0, so that an ordinary editor shows and keeps it. Reading
// takes every variant of the table and rejects what is not UTF-8.
#pragma once

#include <cstdint>

#include "codec/charset.h"
#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;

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
void write_char(int ch, Stream& out, TranslationMode to, CharForm form);

// At the start of a source in UTF-8 form: steps over a byte-order mark.
// Returns where the text begins, 3 behind a mark, else 0 (the stream is
// then back at 0).
std::int64_t skip_byte_order_mark(Stream& src);

// The body of a re-translation where the source, the output or both are in
// UTF-8 form: exactly decode_char piped into write_char, most of it through
// the re-translation loop when only one side is in UTF-8 form
// (codec/transcode.h). 0, or kInvalidSequence when the source holds what
// cannot be read (the output is then incomplete and must not be kept).
int transcode_forms(Stream& src, Stream& out, TranslationMode from, CharForm from_form, TranslationMode to,
                    CharForm to_form);

}  // namespace kestrel
