// The plan of the re-translation loop (codec/transcode.cc): tables made
// once per pair of modes and forms — the target's text of every byte, the
// bytes that end a plain run in each place, and their SSE2 form.
#pragma once

#include <array>

#include "codec/block_bits.h"
#include "codec/block_classify.h"
#include "codec/escape_text.h"
#include "codec/modes.h"
#include "codec/simd.h"
#include "codec/vector_texts.h"

namespace kestrel::fast {

constexpr int kScanPlaces = 4;  // a count is read byte by byte

// The forms of the two sides: calculator bytes both, into the UTF-8 form,
// or from it.
enum class Sides { calculator, into_utf8, from_utf8 };

struct Plan {
  bool escapes = false;      // the source's backslash begins a sequence
  bool utf8_source = false;  // the source is in UTF-8 form: its bytes from 128 up are read as characters
  int limit = 0;             // the highest code an escape of the source stands for
  const EscapeText* emit = nullptr;
  EscapeText line_feed{};  // an LF inside a string or a counted string
  // The bytes the target writes otherwise, the source's backslash when it
  // escapes, and the bytes from 128 up of a source in UTF-8 form.
  std::array<bool, 256> out{};
  // The bytes that end a plain run, per place.
  std::array<std::array<bool, 256>, kScanPlaces> stop{};
  // What a block writes for a byte it stops at: the target's text, and
  // for an LF (a bare one in a string or a counted string) a line feed.
  std::array<EscapeText, 256> text{};
  ClassifyBlocks classify = nullptr;
  int classes_for = 0;  // the target the block classes are made for
#if KESTREL_AVX2
  ByteTexts texts;            // the same as tables for write_texts
  bool vector_texts = false;  // write_texts may write whole blocks
#endif
#if KESTREL_X86
  // The same classes as five bytes and a range of bytes, per place.
  struct Vec {
    __m128i needle[5];
    __m128i lo, hi;
  } vec[kScanPlaces];
#endif
};

// Into target mode `to`, or into the UTF-8 form (laid out as mode 0, so
// `to` is 0), or from a source in UTF-8 form.
void make_plan(Plan& pl, TranslationMode from, TranslationMode to, Sides sides);

#if KESTREL_X86
// One bit per byte of the 16 that ends a plain run.
inline unsigned stops_in(__m128i v, const Plan::Vec& c) {
  const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, c.needle[0]), _mm_cmpeq_epi8(v, c.needle[1]));
  const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, c.needle[2]), _mm_cmpeq_epi8(v, c.needle[3]));
  const __m128i e = _mm_cmpeq_epi8(v, c.needle[4]);
  const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, c.lo), c.hi), v);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(e, in_range))));
}
#endif

#if KESTREL_X86
// The vectors of every place stop at the bytes its table names.
bool vectors_match_tables(const Plan& pl);
#endif
// A block of one byte value has an `out` mask exactly when the plan's
// table names that byte.
bool blocks_match_tables(const Plan& pl);

}  // namespace kestrel::fast
