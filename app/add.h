// Adding a transfer file to an APP file as one entry.
#pragma once

#include "codec/header.h"

namespace kestrel {

struct Decoder;
struct Encoder;
struct Stream;

// The entry's flags, as the command line sets them.
inline constexpr unsigned char APP_LINK = 1;
inline constexpr unsigned char APP_MERGE = 2;

// Skips the source's header line, writes the head block (unless merging),
// the "//" and "/Var " lines and, for a linked entry, the "/Link " line
// (then the source is put at its end).
void write_entry_header(Stream& src, Stream& out, const char* var_name, const char* source_word,
                        unsigned char app_flags, const HeaderFields& header);

// Copies the body into mode 3, escaping a "/" at a line start and control
// characters inside strings so the body never reads as directives. 0, or
// -2 (kInvalidSequence) when a source in UTF-8 form holds what cannot be
// read; the entry is then incomplete and must not be kept.
int write_variable_body(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                        CharForm from_form = CharForm::calculator);

}  // namespace kestrel
