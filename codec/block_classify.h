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
  // From a source in UTF-8 form: an "x" whose next byte is 0xCC, which may
  // begin the combining macron that makes it x-bar.
  Bits x_before_cc = 0;
  bool operator==(const BlockMasks&) const = default;
};

// Fills m[0, blocks) from the 64 * blocks bytes at p (and the byte behind
// them, which must be readable).
using ClassifyBlocks = void (*)(const unsigned char* p, int blocks, BlockMasks* m);

// The targets of the classes: each mode (0 to kModeCount - 1); the UTF-8
// form, whose bytes the loop writes otherwise are the backslash, the codes
// from 128 up and the two below that UTF-8 writes as other characters; and
// each mode from a source in UTF-8 form, where every byte from 128 up is
// part of a character the loop reads otherwise (from_utf8_classes).
inline constexpr int kUtf8Target = kModeCount;
constexpr int from_utf8_classes(TranslationMode to) { return kUtf8Target + 1 + to; }
inline constexpr int kClassTargets = kUtf8Target + 1 + kModeCount;
// The mode a target of the classes writes (the UTF-8 form is laid out as
// mode 0), and whether its source is in UTF-8 form.
constexpr TranslationMode classes_mode(int classes) {
  return classes < kUtf8Target ? classes : classes == kUtf8Target ? 0 : classes - kUtf8Target - 1;
}
constexpr bool classes_from_utf8(int classes) { return classes > kUtf8Target; }

// The lanes a classifier is built from, narrowest first.
enum class BlockLanes { bytes, sse2, avx2, avx512 };

// Whether this processor has the lanes (AVX-512 means its BW part).
bool has_block_lanes(BlockLanes lanes);
// The widest lanes this processor has, found once at run time.
BlockLanes widest_block_lanes();

// For a source that escapes or not, into the target `to` (0 to
// kClassTargets - 1): the classifier of those lanes, or of bytes
// where this processor lacks them. Every classifier gives the same masks.
ClassifyBlocks block_classifier(BlockLanes lanes, bool escapes, int to);

// Every classifier this processor has gives the same masks for the blocks at p.
bool block_classifiers_agree(bool escapes, int to, const unsigned char* p, int blocks);

}  // namespace kestrel
