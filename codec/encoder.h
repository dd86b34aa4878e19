// The character encoder: writes one calculator character in the target
// translation mode, tracking strings, comments and counted strings on its
// side so that a line feed inside a string becomes CR LF.
#pragma once

#include <cstdint>

#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;

// One per process, never reset: the system writes one output per run.
struct EncoderState {
  std::int32_t count_state = -1;
  std::int32_t run_left = 0;
  bool in_string = false;
  bool in_comment = false;
  int previous_char = -1;
  unsigned char force_escape = 0;

  bool operator==(const EncoderState&) const = default;
};

extern EncoderState g_encoder;

// Writes ch (0..255) in `mode`. The byte's value for a single byte written,
// 0 for a sequence, -1 when the output has failed.
int encode_char(int ch, Stream& out, TranslationMode mode);

// The next encode_char takes the escape path whatever its character.
void set_force_escape(unsigned char flag);

}  // namespace kestrel
