// The loop's forms of whole blocks on AVX-512 (VBMI, VBMI2): a block whose
// events each write one byte's text, and a block whose only events are
// escapes, each written without a branch per event. Used where
// has_vector_texts() says the processor has them.
#pragma once

#include "codec/block_classify.h"
#include "codec/simd.h"

namespace kestrel::fast {

#if KESTREL_AVX2
bool has_vector_texts();

// The texts of every byte as tables: byte j of each text, 0 past its end.
// A text's bytes after its first are never 0 (escapes and line ends), so
// they mark its length.
struct ByteTexts {
  alignas(64) unsigned char byte[4][256];
};

// The 64 bytes at bp written at o, each event's byte as its text, every
// other byte as it stands. Returns the end of what it wrote; may store up
// to 64 bytes behind that.
unsigned char* write_texts(const unsigned char* bp, Bits events, const ByteTexts& t, unsigned char* o);

// What decode_escapes made of a block.
struct DecodedBlock {
  // The block's bytes done: 64, more when the last escape reaches past
  // it, or 0 when the block is for the event walk.
  int done;
  int last_char;  // the character of an escape that ends at `done`, or -1
};

// The escapes of a block (a backslash with three bytes readable behind each
// of `starts`), read as the decoder reads escapes up to `limit`, and the
// block's bytes from pos written at o with each escape as the byte it
// stands for, for a target that writes every byte as itself. An escape
// that stands for a quote, "@", "$", CR or LF acts as syntax: such a block
// is left to the event walk (done 0, nothing written). May store up to 64
// bytes behind what it wrote.
DecodedBlock decode_escapes(const unsigned char* bp, Bits starts, int pos, int limit, unsigned char*& o);
#endif

}  // namespace kestrel::fast
