// The character encoder: writes one calculator character in the target
// translation mode, tracking strings, comments and counted strings on its
// side so that a line feed inside a string becomes CR LF.
#pragma once

#include <cstdint>

#include "codec/mnemonics.h"
#include "codec/syntax.h"

namespace kestrel {

struct Stream;

// One per output written, owned by the job that writes it.
struct Encoder : SyntaxTracker {
  // The next encode_char takes the escape path whatever its character.
  unsigned char force_escape = 0;

  bool operator==(const Encoder&) const = default;
};

// Writes ch (0..255) in `mode`. The byte's value for a single byte written,
// 0 for a sequence, -1 when the output has failed.
int encode_char(Encoder& e, int ch, Stream& out, TranslationMode mode);

}  // namespace kestrel
