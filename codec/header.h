// The transfer header: "%%HP: T(1)A(D)F(.);" names the translation mode,
// the angle mode and the fraction mark of an HP 48 transfer file.
#pragma once

#include "codec/charset.h"
#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;

struct HeaderFields {
  char mode_digit = '1';     // a mode's header digit, "0" to "3"
  char angle_letter = 'D';   // "R", "D" or "G"
  char fraction_mark = '.';  // "." or ","
  // parse_header found a T field; a header without one reads as mode 1.
  bool mode_given = false;
};

// Validates the header at the source's current position and fills `h`
// (defaults "1", "D", "." for fields left out). 0 when valid, -1 when not.
// Either way the source is back at position 0 with its end-of-file state cleared.
[[nodiscard]] int parse_header(Stream& src, HeaderFields& h);

// Copies the header line from the source (at its start, accepted by
// parse_header) to the output on one line, with the T digit changed from
// `from` to `to`. A header without a T field gets "T(d)" when the target
// mode is 2 or 3, since it would otherwise read back as mode 1.
// 10 when the line was copied through its line feed, -1 at end of file;
// the source is then just behind the header line. The text behind the ";"
// is read and written character by character in the given forms; a source
// in UTF-8 form that holds no character there gives -2 (kInvalidSequence).
int rewrite_header(Stream& src, Stream& out, TranslationMode from, TranslationMode to, bool source_has_mode = true,
                   CharForm from_form = CharForm::calculator, CharForm to_form = CharForm::calculator);

// Writes the 21-byte line "%%HP: T(m)A(a)F(f);\r\n"; a failed write shows on the stream.
void write_header(Stream& out, const HeaderFields& h);

}  // namespace kestrel
