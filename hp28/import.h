// HP 28 captures: what an HP 28 sent to its infrared printer, saved to a
// file. A first line with a name, then the printed text in HP 28 codes, line
// ends as LF or byte 4, strings wrapped after 24 characters, and ESC
// sequences of the printer. The import writes it as an HP 48 transfer body.
#pragma once

#include <cstdint>

#include "codec/charset.h"
#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;
struct Encoder;

// HP 48 code for the HP 28 code 128 + i.
extern const unsigned char Hp28CharMap[128];

// One per capture read, owned by the job that reads it.
struct Capture {
  bool in_string = false;
  bool pending_line_feed = false;
  std::int32_t column = 0;
};

inline constexpr int kNameBufferSize = 64;

// Reads the first line (up to byte 4 or LF, at most 63 bytes kept) into
// `name` and returns it. A capture that ends inside the line gives what was
// read.
const char* read_name_line(Stream& src, char (&name)[kNameBufferSize]);

// Next character after conversion: 0..255, -1 at end, -2 for an invalid ESC sequence.
int read_capture_char(Capture& st, Stream& src);

enum class ImportResult {
  done,     // the capture was read to its end
  invalid,  // it stopped at an invalid ESC sequence (kInvalidSequence)
};

// In UTF-8 form the text is written as UTF-8 and `to` does not matter.
[[nodiscard]] ImportResult import_capture(Capture& st, Encoder& e, Stream& src, Stream& out, TranslationMode to,
                                          CharForm to_form = CharForm::calculator);

}  // namespace kestrel
