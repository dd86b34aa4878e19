// Block classes for the re-translation loop: for 64 bytes of source text at
// a time, one bit mask per kind of byte the loop reacts to. One shape,
// written once, is built from byte, SSE2, AVX2 or AVX-512 lanes; the loop
// takes the widest this processor has unless told otherwise.
#pragma once

#include <cstdint>

#include "codec/modes.h"

namespace kestrel {

inline constexpr int kBlock = 64;
using Bits = std::uint64_t;  // bit i: byte i of a block

struct BlockMasks {
  Bits quote = 0;
  Bits at = 0;
  Bits cr = 0;
  Bits lf = 0;
  Bits dollar = 0;
  Bits backslash = 0;  // when the source escapes
  // The bytes the target writes otherwise (the backslash in the escaping
  // modes, the codes it escapes), and the backslash when the source escapes.
  Bits out = 0;
  bool operator==(const BlockMasks&) const = default;
};

// Fills m[0, blocks) from the 64 * blocks bytes at p.
using ClassifyBlocks = void (*)(const unsigned char* p, int blocks, BlockMasks* m);

// A target of the classes besides the modes: the UTF-8 form, whose bytes
// the loop writes otherwise are the backslash, the codes from 128 up and
// the two below that UTF-8 writes as other characters.
inline constexpr int kUtf8Target = kModeCount;

// The lanes a classifier is built from, narrowest first.
enum class BlockLanes { bytes, sse2, avx2, avx512 };

// Whether this processor has the lanes (AVX-512 means its BW part).
bool has_block_lanes(BlockLanes lanes);
// The widest lanes this processor has, found once at run time.
BlockLanes widest_block_lanes();

// For a source that escapes or not, into target mode `to` (a mode, or
// kUtf8Target): the classifier of those lanes, or of bytes
// where this processor lacks them. Every classifier gives the same masks.
ClassifyBlocks block_classifier(BlockLanes lanes, bool escapes, int to);

// Every classifier this processor has gives the same masks for the blocks at p.
bool block_classifiers_agree(bool escapes, int to, const unsigned char* p, int blocks);

}  // namespace kestrel
