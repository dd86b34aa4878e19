// The character encoder: writes one calculator character in the target
// translation mode, tracking strings, comments and counted strings on its
// side so that a line feed inside a string becomes CR LF. `transcode` is the
// re-translation loop, decoder into encoder.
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

// Pipes the source body through the decoder into the encoder. Always 0.
// The output and the final decoder and encoder states are exactly those of
// calling decode_char until it gives -1 and encode_char with every
// character; most of the text is handled many bytes at a time, straight
// from the source's buffer into the output's.
int transcode(Stream& src, Stream& out, TranslationMode from, TranslationMode to);

}  // namespace kestrel
