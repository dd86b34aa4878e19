// Extracting a variable of an APP file as a transfer file.
#pragma once

#include "codec/header.h"

namespace kestrel {

struct Decoder;
struct Encoder;
struct Stream;

enum class LocateResult {
  found,    // the source stands after the variable's "/Var " line
  invalid,  // not a valid APP file
  absent,   // no such variable
};

// Scans from the start for the variable's "/Var " line, collecting angle
// and fraction mark on the way.
[[nodiscard]] LocateResult locate_variable(Stream& src, const char* name, HeaderFields& header);

// Copies the body up to the next directive line, decoding `from` and
// encoding `to`, joining lines continued with a backslash, and with `drem`
// dropping "@" comments. In UTF-8 form the body is written as UTF-8 and
// `to` does not matter.
void extract_variable(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                      bool drem, CharForm to_form = CharForm::calculator);

}  // namespace kestrel
