// The re-translation loop of a plain conversion: the source body through
// the decoder into the encoder, most of it many bytes at a time.
#pragma once

#include "codec/block_classify.h"
#include "codec/mnemonics.h"

namespace kestrel {

struct Stream;
struct Decoder;
struct Encoder;

// Pipes the source body through the decoder into the encoder. The output and the final decoder and encoder states are exactly those of
// calling decode_char until it gives -1 and encode_char with every
// character; most of the text goes straight from the source's read window
// into the output's write window, its blocks classed by `lanes` (the
// widest this processor has unless a test asks for another).
void transcode(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
               BlockLanes lanes = widest_block_lanes());

// The same from a source in mode `from` into the UTF-8 form: exactly the
// output and decoder state of decode_char with every character written by
// put_utf8_char.
void transcode_to_utf8(Decoder& d, Stream& src, Stream& out, TranslationMode from,
                       BlockLanes lanes = widest_block_lanes());

// The same from a source in UTF-8 form read in mode `from` into mode `to`:
// exactly decode_char of the UTF-8 form piped into encode_char, the fast
// loop reading the characters of the calculator's set from 128 up as well
// as the ASCII between them. 0, or
// kInvalidSequence (codec/utf8.h) where decode_char gives it, the output
// then incomplete.
int transcode_from_utf8(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                        BlockLanes lanes = widest_block_lanes());

}  // namespace kestrel
