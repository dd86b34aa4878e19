#include "codec/vector_texts.h"

#include <bit>
#include <cstdint>

#include "codec/block_bits.h"
#include "codec/mnemonics.h"
#include "codec/syntax.h"
#include "platform/cpu.h"

namespace kestrel::fast {

#if KESTREL_AVX2
#define KESTREL_TEXTS_TARGET "avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"

bool has_vector_texts() {
  static const bool yes = has_block_lanes(BlockLanes::avx512) && cpu_has(CpuFeature::avx512vbmi) &&
                          cpu_has(CpuFeature::avx512vbmi2) && cpu_has(CpuFeature::bmi2);
  return yes;
}

// t[x] for every byte x of the lanes in `keep`, 0 in the others.
[[gnu::target(KESTREL_TEXTS_TARGET)]] inline __m512i look_up(const unsigned char (&t)[256], __m512i x, Bits keep) {
  const Bits high = _mm512_movepi8_mask(x);
  const __m512i lo = _mm512_maskz_permutex2var_epi8(keep & ~high, _mm512_load_si512(t), x, _mm512_load_si512(t + 64));
  const __m512i hi = _mm512_maskz_permutex2var_epi8(keep & high, _mm512_load_si512(t + 128), x,
                                                    _mm512_load_si512(t + 192));
  return _mm512_or_si512(lo, hi);
}

// The lanes that put four vectors of a block's bytes together, a byte's
// four in a row: first pairs of bytes from two vectors (the block's lower
// or upper half), then pairs of those pairs (a quarter of the block).
struct Interleave {
  alignas(64) unsigned char pairs[2][kBlock];
  alignas(64) std::uint16_t quads[2][kBlock / 2];
};
constexpr Interleave make_interleave() {
  Interleave t{};
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < kBlock / 2; ++i) {
      t.pairs[half][2 * i] = static_cast<unsigned char>(kBlock / 2 * half + i);
      t.pairs[half][2 * i + 1] = static_cast<unsigned char>(kBlock + kBlock / 2 * half + i);
    }
    for (int i = 0; i < kBlock / 4; ++i) {
      t.quads[half][2 * i] = static_cast<std::uint16_t>(kBlock / 4 * half + i);
      t.quads[half][2 * i + 1] = static_cast<std::uint16_t>(kBlock / 2 + kBlock / 4 * half + i);
    }
  }
  return t;
}
inline constexpr Interleave kInterleave = make_interleave();

// The 64 bytes at bp written at o, each event's byte as its text, every
// other byte as it stands, without a branch: the block's first to fourth
// bytes of each text are looked up at once (0 past a text's end and
// behind a byte that is no event), put together four in a row by two
// rounds of lanes, and each quarter's bytes compressed to those that are
// a byte's first or not 0. Returns the end of what it wrote; may store up
// to 64 bytes behind that.
[[gnu::target(KESTREL_TEXTS_TARGET), gnu::flatten]] unsigned char* write_texts(const unsigned char* bp, Bits events,
                                                                               const ByteTexts& t, unsigned char* o) {
  const __m512i v = _mm512_loadu_si512(bp);
  const __m512i b0 = _mm512_mask_blend_epi8(events, v, look_up(t.byte[0], v, events));
  const __m512i b1 = look_up(t.byte[1], v, events);
  const __m512i b2 = look_up(t.byte[2], v, events);
  const __m512i b3 = look_up(t.byte[3], v, events);
  constexpr Bits kFirsts = 0x1111111111111111u;  // each byte's first of four
  for (int half = 0; half < 2; ++half) {
    const __m512i pairs = _mm512_load_si512(kInterleave.pairs[half]);
    const __m512i p01 = _mm512_permutex2var_epi8(b0, pairs, b1);
    const __m512i p23 = _mm512_permutex2var_epi8(b2, pairs, b3);
    for (int quarter = 0; quarter < 2; ++quarter) {
      const __m512i z = _mm512_permutex2var_epi16(p01, _mm512_load_si512(kInterleave.quads[quarter]), p23);
      const Bits keep = kFirsts | _mm512_test_epi8_mask(z, z);
      _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, z));
      o += std::popcount(keep);
    }
  }
  return o;
}

// The mnemonics by a perfect hash of their two characters into 64 slots:
// slot = (offset[b1 % 64] + b2) % 64 differs for every row, so that three
// lookups of 64 bytes (first character, second, code) resolve every pair
// of a block at once. A pair is a mnemonic only where both characters
// match a slot that holds a code.
struct MnemonicHash {
  alignas(64) unsigned char offset[kBlock];
  alignas(64) unsigned char first[kBlock];
  alignas(64) unsigned char second[kBlock];
  alignas(64) unsigned char code[kBlock];  // 0 in an empty slot
};

constexpr int hash_group(const Mnemonic& m) { return m.text[0] & (kBlock - 1); }
constexpr int hash_slot(int offset, const Mnemonic& m) { return (offset + m.text[1]) & (kBlock - 1); }

// Groups of rows by their first character's slot, each given the first
// offset that puts all of its rows in free slots.
constexpr MnemonicHash make_mnemonic_hash() {
  MnemonicHash h{};
  for (int group = 0; group < kBlock; ++group) {
    for (int offset = 0; offset < kBlock; ++offset) {
      bool fits = true;
      bool taken[kBlock] = {};
      for (const Mnemonic& m : MnemonicTable) {
        if (hash_group(m) != group) continue;
        const int s = hash_slot(offset, m);
        fits = fits && h.code[s] == 0 && !taken[s];
        taken[s] = true;
      }
      if (!fits) continue;
      h.offset[group] = static_cast<unsigned char>(offset);
      for (const Mnemonic& m : MnemonicTable) {
        if (hash_group(m) != group) continue;
        const int s = hash_slot(offset, m);
        h.first[s] = static_cast<unsigned char>(m.text[0]);
        h.second[s] = static_cast<unsigned char>(m.text[1]);
        h.code[s] = m.code;
      }
      break;
    }
  }
  return h;
}
inline constexpr MnemonicHash kMnemonicHash = make_mnemonic_hash();

static_assert([] {
  for (const Mnemonic& m : MnemonicTable) {
    const int s = hash_slot(kMnemonicHash.offset[hash_group(m)], m);
    if (kMnemonicHash.code[s] != m.code || kMnemonicHash.first[s] != static_cast<unsigned char>(m.text[0]) ||
        kMnemonicHash.second[s] != static_cast<unsigned char>(m.text[1]))
      return false;
  }
  return true;
}());

// 100 and 10 times each digit, modulo 256 (only values up to 255 are
// kept); and which of the 64 codes from the lowest syntax character (LF)
// up act as syntax, which holds them all.
constexpr int kSyntaxFrom = '\n';
struct EscapeTables {
  alignas(64) unsigned char hundreds[kBlock];
  alignas(64) unsigned char tens[kBlock];
  alignas(64) unsigned char syntax[kBlock];
};
constexpr EscapeTables make_escape_tables() {
  EscapeTables t{};
  for (int d = 0; d < 10; ++d) {
    t.hundreds[d] = static_cast<unsigned char>(d * 100 % 256);
    t.tens[d] = static_cast<unsigned char>(d * 10);
  }
  for (int i = 0; i < kBlock; ++i) t.syntax[i] = is_syntax_char(kSyntaxFrom + i) ? 1 : 0;
  return t;
}
inline constexpr EscapeTables kEscapeTables = make_escape_tables();
static_assert([] {
  for (int ch = 0; ch < 256; ++ch)
    if (is_syntax_char(ch) && (ch < kSyntaxFrom || ch >= kSyntaxFrom + kBlock)) return false;
  return true;
}());

// t[x % 64] for every byte x of the lanes. (The form with a mask of all
// ones: the plain one leaves the compiler an unset register to warn of.)
[[gnu::target(KESTREL_TEXTS_TARGET)]] inline __m512i look_up64(__m512i x, __m512i t) {
  return _mm512_maskz_permutexvar_epi8(~Bits{0}, x, t);
}

// The three bytes behind every byte from loads one, two and three bytes
// on; digits, the limit and the mnemonics checked for all lanes at once,
// and the bytes an escape takes besides its first removed by one
// compression.
[[gnu::target(KESTREL_TEXTS_TARGET)]] DecodedBlock decode_escapes(const unsigned char* bp, Bits starts, int pos,
                                                                  int limit, unsigned char*& o) {
  const __m512i v0 = _mm512_loadu_si512(bp);
  const __m512i v1 = _mm512_loadu_si512(bp + 1);
  const __m512i v2 = _mm512_loadu_si512(bp + 2);
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i d1 = _mm512_sub_epi8(v1, zero);
  const __m512i d2 = _mm512_sub_epi8(v2, zero);
  const __m512i d3 = _mm512_sub_epi8(_mm512_loadu_si512(bp + 3), zero);
  const __m512i ten = _mm512_set1_epi8(10);
  const Bits digit1 = _mm512_cmplt_epu8_mask(d1, ten);
  const Bits digits = digit1 & _mm512_cmplt_epu8_mask(d2, ten) & _mm512_cmplt_epu8_mask(d3, ten);
  // Three digits up to the limit: the hundreds below the limit's, or the
  // same and the last two digits' value (at most 99) up to the limit's.
  const __m512i last_two = _mm512_add_epi8(look_up64(d2, _mm512_load_si512(kEscapeTables.tens)), d3);
  const __m512i l1 = _mm512_set1_epi8(static_cast<char>(limit / 100));
  const Bits within = _mm512_cmplt_epu8_mask(d1, l1) |
                      (_mm512_cmpeq_epi8_mask(d1, l1) &
                       _mm512_cmple_epu8_mask(last_two, _mm512_set1_epi8(static_cast<char>(limit % 100))));
  const Bits number = starts & digits & within;
  const __m512i value = _mm512_add_epi8(look_up64(d1, _mm512_load_si512(kEscapeTables.hundreds)), last_two);
  // Behind a digit no mnemonic is tried.
  const __m512i slot = _mm512_add_epi8(look_up64(v1, _mm512_load_si512(kMnemonicHash.offset)), v2);
  const __m512i code = look_up64(slot, _mm512_load_si512(kMnemonicHash.code));
  const Bits mnemonic = starts & ~digit1 &
                        _mm512_cmpeq_epi8_mask(look_up64(slot, _mm512_load_si512(kMnemonicHash.first)), v1) &
                        _mm512_cmpeq_epi8_mask(look_up64(slot, _mm512_load_si512(kMnemonicHash.second)), v2) &
                        _mm512_test_epi8_mask(code, code) &
                        _mm512_cmple_epu8_mask(code, _mm512_set1_epi8(static_cast<char>(limit)));
  const Bits pair = starts & _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8('\\'));
  const __m512i from_lf = _mm512_sub_epi8(value, _mm512_set1_epi8(kSyntaxFrom));
  const __m512i syntax_of = look_up64(from_lf, _mm512_load_si512(kEscapeTables.syntax));
  const Bits syntax = _mm512_cmplt_epu8_mask(from_lf, _mm512_set1_epi8(kBlock)) &
                      _mm512_test_epi8_mask(syntax_of, syntax_of);
  if ((number & syntax) != 0) return {0, -1};
  // A pair stands for the backslash it starts with.
  const __m512i chars = _mm512_mask_blend_epi8(mnemonic, _mm512_mask_blend_epi8(number, v0, value), code);
  const Bits used2 = pair | mnemonic | number;
  const Bits used3 = mnemonic | number;
  const Bits keep = ~((used2 << 1) | (used3 << 2) | (number << 3)) & from(pos);
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, chars));
  o += std::popcount(keep);
  // Escapes never overlap, so only the last can reach past the block.
  const int s = kBlock - 1 - std::countl_zero(starts);
  const Bits top = bit(s);
  const int len = (number & top) != 0 ? 4 : (used3 & top) != 0 ? 3 : (pair & top) != 0 ? 2 : 1;
  if (s + len < kBlock) return {kBlock, -1};
  alignas(64) unsigned char got[kBlock];
  _mm512_store_si512(got, chars);
  return {s + len, len > 1 ? got[s] : -1};
}
#endif

}  // namespace kestrel::fast
