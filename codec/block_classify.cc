/*
 * Marks, for each block of kBlock source bytes, where the syntax characters stand and which bytes
 * the target may write differently, as bit masks with one bit per byte. The logic exists once, in
 * classify_with; a lane type supplies the byte comparisons at its own width, and the source's
 * escaping and the target are template arguments, so tests a pair does not need are compiled out.
 * block_classifier picks the finished instance from a table after checking that the processor can
 * run it. block_classifiers_agree compares the vector versions with the byte version, which serves
 * as the reference.
 */
#include "codec/block_classify.h"

#include <utility>

#include "codec/simd.h"
#include "codec/syntax.h"
#include "codec/utf8_text.h"

namespace kestrel {
namespace {

// A lane type gives, for the kWidth bytes at p, one bit per byte that is
// equal to b, from 128 up, or from 128 to `limit` (below 255). The vector lanes load their
// bytes in each call; once inlined, the compiler loads them once.
struct ByteLanes {
  static constexpr int kWidth = 1;
  static unsigned equal(const unsigned char* p, unsigned char b) { return p[0] == b ? 1u : 0u; }
  static unsigned high(const unsigned char* p) { return p[0] >= 128 ? 1u : 0u; }
  static unsigned high_to(const unsigned char* p, unsigned char limit) {
    return p[0] >= 128 && p[0] <= limit ? 1u : 0u;
  }
};

#if KESTREL_X86
struct Sse2Lanes {
  static constexpr int kWidth = 16;
  // An unaligned load, so p may point anywhere in the text.
  static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static unsigned bits(__m128i x) { return static_cast<unsigned>(_mm_movemask_epi8(x)); }
  static unsigned equal(const unsigned char* p, unsigned char b) {
    return bits(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(static_cast<char>(b))));
  }
  // The mask collects the top bit of each byte, which is set exactly for 128 up, so no comparison
  // is needed.
  static unsigned high(const unsigned char* p) { return bits(load(p)); }
  static unsigned high_to(const unsigned char* p, unsigned char limit) {
    // SSE2 compares bytes for order only as signed values, so the range test uses an unsigned
    // minimum: t is within the range when min(t, limit - 128) is t itself. With a limit of 159 the
    // bound is 31: byte 130 becomes 2 and passes, byte 200 becomes 72 and fails, and byte 65 wraps
    // to 193 and fails too.
    const __m128i t = _mm_sub_epi8(load(p), _mm_set1_epi8(static_cast<char>(128)));  // 128 up become 0 up
    return bits(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(limit - 128))), t));
  }
};
#endif

#if KESTREL_AVX2
struct Avx2Lanes {
  static constexpr int kWidth = 32;
  [[gnu::target("avx2")]] static __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  // The cast to unsigned matters for the last byte of the lane: its bit 31 makes the int negative,
  // and widening that to Bits would set the bits of the following 32 bytes as well.
  [[gnu::target("avx2")]] static unsigned bits(__m256i x) { return static_cast<unsigned>(_mm256_movemask_epi8(x)); }
  [[gnu::target("avx2")]] static unsigned equal(const unsigned char* p, unsigned char b) {
    return bits(_mm256_cmpeq_epi8(load(p), _mm256_set1_epi8(static_cast<char>(b))));
  }
  [[gnu::target("avx2")]] static unsigned high(const unsigned char* p) { return bits(load(p)); }
  [[gnu::target("avx2")]] static unsigned high_to(const unsigned char* p, unsigned char limit) {
    const __m256i t = _mm256_sub_epi8(load(p), _mm256_set1_epi8(static_cast<char>(128)));
    return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(limit - 128))), t));
  }
};

struct Avx512Lanes {
  static constexpr int kWidth = 64;
  // The AVX-512 comparisons return their mask directly, one bit for each of the 64 bytes, so this
  // lane type needs no bits().
  [[gnu::target("avx512bw")]] static __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  [[gnu::target("avx512bw")]] static Bits equal(const unsigned char* p, unsigned char b) {
    return _mm512_cmpeq_epi8_mask(load(p), _mm512_set1_epi8(static_cast<char>(b)));
  }
  [[gnu::target("avx512bw")]] static Bits high(const unsigned char* p) { return _mm512_movepi8_mask(load(p)); }
  [[gnu::target("avx512bw")]] static Bits high_to(const unsigned char* p, unsigned char limit) {
    const __m512i t = _mm512_sub_epi8(load(p), _mm512_set1_epi8(static_cast<char>(128)));
    // An unsigned comparison exists here, which replaces the minimum used by the narrower lanes.
    return _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(static_cast<char>(limit - 128)));
  }
};
#endif

// What a target writes otherwise besides the syntax: the backslash where
// it is doubled, and the bytes from 128 up to `high_limit` (none below 128).
struct OutBytes {
  bool backslash;
  int high_limit;
  bool utf8_low;     // the two codes below 128 that UTF-8 writes as other characters
  bool utf8_source;  // an "x" before 0xCC is marked
};

// Sorts the target number into one of three kinds: the UTF-8 form, a mode written from a UTF-8
// source, or a mode written from a source in the calculator's own bytes. Only the last takes its
// high limit from the mode's rules.
constexpr OutBytes out_bytes(int to) {
  if (to == kUtf8Target) return {true, 255, true, false};
  // In UTF-8 text a byte from 128 up is part of a multi-byte character, so all of them are marked
  // whatever the mode's own escape limit is.
  if (classes_from_utf8(to)) return {mode_rules(classes_mode(to)).escapes, 255, false, true};
  return {mode_rules(to).escapes, mode_rules(to).escape_limit, false, false};
}
// The targets that read UTF-8 must be the last numbers below kClassTargets, because pick builds
// instances for 0 to kClassTargets - 1 and a target beyond that would index past its table.
static_assert(out_bytes(from_utf8_classes(kModeCount - 1)).utf8_source &&
              kClassTargets == from_utf8_classes(kModeCount));

// The one shape of every classifier. Its bytes are the syntax characters
// (codec/syntax.h), the backslash and the high codes the target escapes.
template <class Lanes, bool kEscapes, int kTo>
inline void classify_with(const unsigned char* p, int blocks, BlockMasks* m) {
  constexpr OutBytes kOut = out_bytes(kTo);
  for (int n = 0; n < blocks; ++n, p += kBlock) {
    // The lanes are or-ed in, so the masks have to start empty. A mask this instance does not
    // compute, such as backslash without kEscapes, keeps its starting value.
    BlockMasks r;
    for (int i = 0; i < kBlock; i += Lanes::kWidth) {
      const unsigned char* q = p + i;
      // Widened before the shift, since i can exceed the width of unsigned. A quote at byte 20 of
      // a block is bit 4 of the second SSE2 lane (i = 16) and lands on bit 20.
      const auto at = [i](auto lane) { return static_cast<Bits>(lane) << i; };
      r.quote |= at(Lanes::equal(q, '"'));
      r.at |= at(Lanes::equal(q, '@'));
      r.cr |= at(Lanes::equal(q, '\r'));
      r.lf |= at(Lanes::equal(q, '\n'));
      r.dollar |= at(Lanes::equal(q, '$'));
      Bits out = 0;
      // A backslash needs attention when the target doubles it, and also when the source uses it
      // to begin an escape, even if the target does not double it.
      if constexpr (kEscapes || kOut.backslash) out = Lanes::equal(q, '\\');
      // Has to come before the high bytes are added, while `out` still holds nothing but
      // backslashes.
      if constexpr (kEscapes) r.backslash |= at(out);
      // A limit of 255 needs only the top-bit test, and one below 128 compiles neither test, so
      // high_to is never given a limit that would make limit - 128 negative.
      if constexpr (kOut.high_limit == 255) out |= Lanes::high(q);
      if constexpr (kOut.high_limit >= 128 && kOut.high_limit < 255) {
        out |= Lanes::high_to(q, static_cast<unsigned char>(kOut.high_limit));
      }
      if constexpr (kOut.utf8_low) out |= Lanes::equal(q, kUtf8LowOthers[0]) | Lanes::equal(q, kUtf8LowOthers[1]);
      // Sets the bit of the "x", not of the 0xCC. The second load reaches one byte past the lane,
      // which finds a pair split between two blocks but requires a readable byte after the last
      // block.
      if constexpr (kOut.utf8_source) r.x_before_cc |= at(Lanes::equal(q, 'x') & Lanes::equal(q + 1, 0xCC));
      r.out |= at(out);
    }
    m[n] = r;
  }
}

template <bool kEscapes, int kTo>
void classify_by_bytes(const unsigned char* p, int blocks, BlockMasks* m) {
  classify_with<ByteLanes, kEscapes, kTo>(p, blocks, m);
}

#if KESTREL_X86
template <bool kEscapes, int kTo>
void classify_sse2(const unsigned char* p, int blocks, BlockMasks* m) {
  classify_with<Sse2Lanes, kEscapes, kTo>(p, blocks, m);
}
#endif

#if KESTREL_AVX2
// Flattened, so that the lanes' AVX2 calls are inlined into it.
template <bool kEscapes, int kTo>
[[gnu::target("avx2"), gnu::flatten]] void classify_avx2(const unsigned char* p, int blocks, BlockMasks* m) {
  // Must run only on a processor with AVX2, where it would otherwise hit an illegal instruction;
  // block_classifier asks has_block_lanes before handing it out.
  classify_with<Avx2Lanes, kEscapes, kTo>(p, blocks, m);
}

template <bool kEscapes, int kTo>
[[gnu::target("avx512bw"), gnu::flatten]] void classify_avx512(const unsigned char* p, int blocks, BlockMasks* m) {
  classify_with<Avx512Lanes, kEscapes, kTo>(p, blocks, m);
}
#endif

// One classifier per pair of the source's escaping and the target (every
// mode, then the UTF-8 form).
template <template <bool, int> class Pick, int... kTo>
ClassifyBlocks pick_in(bool escapes, int to, std::integer_sequence<int, kTo...> /*targets*/) {
  // The row is the source's escaping, the column the target. `to` is not checked, so it must lie
  // in 0 to kClassTargets - 1.
  constexpr ClassifyBlocks kFns[2][sizeof...(kTo)] = {{Pick<false, kTo>::fn...}, {Pick<true, kTo>::fn...}};
  return kFns[escapes ? 1 : 0][to];
}

template <template <bool, int> class Pick>
ClassifyBlocks pick(bool escapes, int to) {
  return pick_in<Pick>(escapes, to, std::make_integer_sequence<int, kClassTargets>{});
}

// A function template cannot be passed as a template template argument, so each classifier is
// wrapped in a struct whose `fn` pick_in can read.
template <bool kEscapes, int kTo>
struct ByBytes {
  static constexpr ClassifyBlocks fn = classify_by_bytes<kEscapes, kTo>;
};
#if KESTREL_X86
template <bool kEscapes, int kTo>
struct BySse2 {
  static constexpr ClassifyBlocks fn = classify_sse2<kEscapes, kTo>;
};
#endif
#if KESTREL_AVX2
template <bool kEscapes, int kTo>
struct ByAvx2 {
  static constexpr ClassifyBlocks fn = classify_avx2<kEscapes, kTo>;
};
template <bool kEscapes, int kTo>
struct ByAvx512 {
  static constexpr ClassifyBlocks fn = classify_avx512<kEscapes, kTo>;
};
#endif

static_assert(is_syntax_char('"') && is_syntax_char('@') && is_syntax_char('\r') && is_syntax_char('\n') &&
                  is_syntax_char('$'),
              "each syntax character has its mask");

}  // namespace

bool has_block_lanes(BlockLanes lanes) {
#if KESTREL_AVX2
  // The processor is asked once, on the first call, and the answer is kept for later ones.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512bw");
  // clang-format off
  switch (lanes) {
    case BlockLanes::bytes:
    case BlockLanes::sse2: return true;
    case BlockLanes::avx2: return avx2;
    case BlockLanes::avx512: return avx512;
  }
  // clang-format on
  return false;
#elif KESTREL_X86
  return lanes == BlockLanes::bytes || lanes == BlockLanes::sse2;
#else
  return lanes == BlockLanes::bytes;
#endif
}

BlockLanes widest_block_lanes() {
  static const BlockLanes widest = [] {
    // Widest first, because the first supported entry wins.
    for (BlockLanes l : {BlockLanes::avx512, BlockLanes::avx2, BlockLanes::sse2}) {
      if (has_block_lanes(l)) return l;
    }
    return BlockLanes::bytes;
  }();
  return widest;
}

ClassifyBlocks block_classifier(BlockLanes lanes, bool escapes, int to) {
  // Lanes the processor lacks fall back to single bytes, not to the next narrower vector: asking
  // for avx512 where only avx2 exists gives the byte version. For the fastest one, pass
  // widest_block_lanes().
  if (!has_block_lanes(lanes)) lanes = BlockLanes::bytes;
  // clang-format off
  switch (lanes) {
#if KESTREL_X86
    case BlockLanes::sse2: return pick<BySse2>(escapes, to);
#endif
#if KESTREL_AVX2
    case BlockLanes::avx2: return pick<ByAvx2>(escapes, to);
    case BlockLanes::avx512: return pick<ByAvx512>(escapes, to);
#endif
    // Serves the byte lanes and any lanes whose case is not compiled in.
    default: return pick<ByBytes>(escapes, to);
  }
  // clang-format on
}

bool block_classifiers_agree(bool escapes, int to, const unsigned char* p, int blocks) {
  for (int n = 0; n < blocks; ++n, p += kBlock) {
    BlockMasks by_bytes;
    // One block at a time, so the first differing block ends the check. As for any classifier of a
    // UTF-8 source, the byte after the block must be readable.
    pick<ByBytes>(escapes, to)(p, 1, &by_bytes);
    for (BlockLanes l : {BlockLanes::sse2, BlockLanes::avx2, BlockLanes::avx512}) {
      // Skipped because block_classifier would return the byte version, which would only be
      // compared with itself. Without any vector lanes the result is therefore true.
      if (!has_block_lanes(l)) continue;
      BlockMasks other;
      block_classifier(l, escapes, to)(p, 1, &other);
      if (!(other == by_bytes)) return false;
    }
  }
  return true;
}

}  // namespace kestrel
