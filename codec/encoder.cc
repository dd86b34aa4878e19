#include "codec/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

// SSE2 is part of every x86-64; AVX2 is used where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTREL_X86 1
#else
#define KESTREL_X86 0
#endif

#include "codec/decoder.h"
#include "codec/mnemonic_index.h"
#include "platform/stream.h"

namespace kestrel {

EncoderState g_encoder;

namespace {

// Bytes that need more than "write it as it stands": the ones the syntax
// tracking reacts to and, in the escaping modes, the backslash and every code
// from 128 up. Indexed by [escaping mode][ch].
constexpr std::array<std::array<bool, 256>, 2> make_special() {
  std::array<std::array<bool, 256>, 2> t{};
  for (int esc = 0; esc < 2; ++esc) {
    for (int ch : {'@', '\r', '\n', '"', '$'}) t[esc][ch] = true;
    if (esc) {
      t[esc]['\\'] = true;
      for (int ch = 128; ch < 256; ++ch) t[esc][ch] = true;
    }
  }
  return t;
}
constexpr auto kSpecial = make_special();

// The escape text of a code: a backslash and a mnemonic, or a backslash and
// three decimal digits.
struct EscapeText {
  unsigned char len;
  char text[4];
};

constexpr EscapeText digits_of(int ch) {
  return {4, {'\\', static_cast<char>('0' + ch / 100), static_cast<char>('0' + ch / 10 % 10),
              static_cast<char>('0' + ch % 10)}};
}

constexpr EscapeText mnemonic_of(const Mnemonic& m) { return {3, {'\\', m.text[0], m.text[1], 0}}; }

// Mode 3, forced: the eight codes of rows 32 to 39 keep their mnemonics,
// every other code is written in digits (even one of 128 to 159).
constexpr std::array<EscapeText, 256> make_forced() {
  std::array<EscapeText, 256> t{};
  for (int ch = 0; ch < 256; ++ch) t[static_cast<std::size_t>(ch)] = digits_of(ch);
  for (std::size_t row = kMode2Rows; row < MnemonicTable.size(); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

// Mode 3, not forced (only codes from 128 up get here): 128 to 159 by
// their row, the rest as when forced.
constexpr std::array<EscapeText, 256> make_plain_escape() {
  std::array<EscapeText, 256> t = make_forced();
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

constexpr auto kForcedEscape = make_forced();
constexpr auto kEscape = make_plain_escape();

static_assert([] {
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    if (MnemonicTable[row].code != 128 + row) return false;
  }
  return true;
}());

std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Escape texts are two to four bytes: byte puts stay inline.
void put_bytes(Stream& out, const char* text, unsigned len) {
  for (unsigned i = 0; i < len; ++i) stream_put(out, static_cast<unsigned char>(text[i]));
}

int finish(int result) {
  EncoderState& e = g_encoder;
  if (e.run_left > 0) --e.run_left;
  e.force_escape = 0;
  return result;
}

// Kept out of line so that the common path needs no saved registers.
[[gnu::noinline]] int encode_slow(int ch, Stream& out, TranslationMode mode) {
  EncoderState& e = g_encoder;

  if (e.count_state != -1) {
    if (ch == ' ') {
      // One more than the count: this very call takes one off again.
      if (e.count_state != -2) {
        e.run_left = saturate(static_cast<std::int64_t>(e.count_state) + 1);
        e.count_state = -1;
      }
    } else {
      if (e.count_state == -2) e.count_state = 0;
      e.count_state = saturate(static_cast<std::int64_t>(e.count_state) * 10 + (ch - '0'));
    }
  }

  const bool in_run = e.run_left != 0;
  switch (ch) {
    case '@':
      e.in_comment = !e.in_comment && !e.in_string && !in_run;
      break;
    case '\r':
    case '\n':
      // A comment ends at the end of its line, whatever the line end is.
      if (!e.in_string) e.in_comment = false;
      break;
    case '"':
      e.in_string = !e.in_string && !in_run && !e.in_comment;
      break;
    case '$':
      if (e.previous_char == 'C' && !e.in_string && !in_run && !e.in_comment) e.count_state = -2;
      break;
    default:
      break;
  }
  e.previous_char = ch;

  int result;
  if ((ch < 128 && e.force_escape == 0) || mode <= 1) {
    if (ch == '\n' && (e.in_string || in_run) && mode != 0) {
      put_bytes(out, "\r\n", 2);
      result = 0;
    } else if (ch == '\\' && mode >= 2) {
      put_bytes(out, "\\\\", 2);
      result = 0;
    } else {
      stream_put(out, static_cast<unsigned char>(ch));
      result = ch;
    }
  } else if (mode == 2 && (ch > 159 || e.force_escape != 0)) {
    stream_put(out, static_cast<unsigned char>(ch));
    result = ch;
  } else {
    const EscapeText& t = (e.force_escape != 0 ? kForcedEscape : kEscape)[static_cast<std::size_t>(ch)];
    put_bytes(out, t.text, t.len);
    result = 0;
  }
  return finish(out.failed ? -1 : result);
}

}  // namespace

int encode_char(int ch, Stream& out, TranslationMode mode) {
  EncoderState& e = g_encoder;
  const unsigned char c = static_cast<unsigned char>(ch);
  if (!kSpecial[mode >= 2][c] && e.count_state == -1 && e.force_escape == 0) [[likely]] {
    stream_put(out, c);
    e.run_left -= e.run_left > 0;
    e.previous_char = c;
    return out.failed ? -1 : c;
  }
  return encode_slow(c, out, mode);
}

void set_force_escape(unsigned char flag) { g_encoder.force_escape = flag; }

// Re-translation. transcode does what the single calls would do, many
// bytes at a time, for as long as both sides agree on where the text
// stands (which they do for every well-formed text): in code, in a quoted
// string, in a comment, in a counted string's run or in its count.
//
// The text is taken 64 bytes at a time. Bit masks of its quotes, "@" and
// line ends give the place of every byte of the block; the bytes the
// target writes otherwise (the backslash, high codes), the source's
// escapes, line breaks inside strings and counted strings are handled one
// by one, and everything between them is copied straight from the
// source's buffer into the output's. The rest of the buffer is done a
// plain run and one byte at a time, by tables made once per pair of
// modes. What is rare or needs to look past the buffer goes to
// decode_char and encode_char, with the state written back first.

namespace {

enum Place : int { kCode = 0, kString = 1, kComment, kRun, kCount };
constexpr int kScanPlaces = 4;  // a count is read byte by byte

// What the encoder writes for a character that changes no state, in each
// target mode; a byte that stands for itself is its own text.
constexpr std::array<std::array<EscapeText, 256>, 4> make_emit() {
  std::array<std::array<EscapeText, 256>, 4> t{};
  for (int to = 0; to < 4; ++to) {
    for (int ch = 0; ch < 256; ++ch) {
      EscapeText& x = t[static_cast<std::size_t>(to)][static_cast<std::size_t>(ch)];
      if (ch == '\\' && to >= 2) {
        x = {2, {'\\', '\\', 0, 0}};
      } else if (ch >= 128 && (to == 3 || (to == 2 && ch <= 159))) {
        x = kEscape[static_cast<std::size_t>(ch)];
      } else {
        x = {1, {static_cast<char>(ch), 0, 0, 0}};
      }
    }
  }
  return t;
}
constexpr auto kEmit = make_emit();

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A block of 64 bytes, one bit per byte.
constexpr int kBlock = 64;
using Bits = std::uint64_t;
constexpr Bits kAllBits = ~Bits{0};

constexpr Bits bit(int i) { return Bits{1} << i; }
// Without branches: these stand in the loops' paths.
constexpr Bits below(int i) { return (bit(i & (kBlock - 1)) - 1) | (Bits{0} - static_cast<Bits>(i >= kBlock)); }
constexpr Bits from(int i) { return (kAllBits << (i & (kBlock - 1))) & (Bits{0} - static_cast<Bits>(i < kBlock)); }

struct Masks {
  Bits quote = 0;
  Bits at = 0;
  Bits cr = 0;
  Bits lf = 0;
  Bits dollar = 0;
  Bits upper_c = 0;    // "C", when the source does not escape
  Bits backslash = 0;  // when the source escapes
  Bits out = 0;        // Plan::out
  bool operator==(const Masks&) const = default;
};

struct Plan;
using Classify = void (*)(const unsigned char* p, int blocks, Masks* m, const Plan& pl);

struct Plan {
  bool escapes = false;  // the source's backslash begins a sequence
  int limit = 0;         // the highest code an escape of the source stands for
  const EscapeText* emit = nullptr;
  EscapeText line_feed{};  // an LF inside a string or a counted string
  // The bytes the target writes otherwise, and the source's backslash
  // when it escapes.
  std::array<bool, 256> out{};
  // The bytes that end a plain run, per place.
  std::array<std::array<bool, 256>, kScanPlaces> stop{};
  // What a block writes for a byte it stops at: the target's text, and
  // for an LF (a bare one in a string or a counted string) a line feed.
  std::array<EscapeText, 256> text{};
  Classify classify = nullptr;
#if KESTREL_X86
  // The same classes as four bytes and a range of bytes, per place.
  struct Vec {
    __m128i needle[4];
    __m128i lo, hi;
  } vec[kScanPlaces];
#endif
};

void make_plan(Plan& pl, TranslationMode from, TranslationMode to) {
  pl.escapes = from >= 2;
  pl.limit = escape_limit(from);
  pl.emit = kEmit[static_cast<std::size_t>(to)].data();
  pl.line_feed = to == 0 ? EscapeText{1, {'\n', 0, 0, 0}} : EscapeText{2, {'\r', '\n', 0, 0}};
  const bool backslash = from >= 2 || to >= 2;
  for (int ch = 0; ch < 256; ++ch) {
    const EscapeText& t = pl.emit[ch];
    pl.out[static_cast<std::size_t>(ch)] =
        t.len != 1 || t.text[0] != static_cast<char>(ch) || (ch == '\\' && backslash);
    pl.text[static_cast<std::size_t>(ch)] = t;
  }
  pl.text['\n'] = pl.line_feed;
  // The syntax bytes each place reacts to (repeats fill the unused slots).
  // In code a CR or LF changes nothing: no comment is open to end and no
  // line feed to widen. A bare LF is written as it stands by mode 0.
  const unsigned char lf_in_string = to == 0 ? '\r' : '\n';
  const unsigned char syntax[kScanPlaces][3] = {
      {'"', '@', '$'},             // code
      {'"', '\r', lf_in_string},   // string
      {'@', '\r', '\n'},           // comment
      {'\r', lf_in_string, '\r'},  // run of a counted string
  };
  for (int place = 0; place < kScanPlaces; ++place) {
    auto& stop = pl.stop[static_cast<std::size_t>(place)];
    stop = pl.out;
    for (unsigned char ch : syntax[place]) stop[ch] = true;
#if KESTREL_X86
    Plan::Vec& v = pl.vec[place];
    for (int i = 0; i < 3; ++i) v.needle[i] = _mm_set1_epi8(static_cast<char>(syntax[place][i]));
    v.needle[3] = _mm_set1_epi8(static_cast<char>(backslash ? '\\' : syntax[place][0]));
    const int lo = to >= 2 ? 128 : syntax[place][0];
    const int hi = to == 3 ? 255 : (to == 2 ? 159 : syntax[place][0]);
    v.lo = _mm_set1_epi8(static_cast<char>(lo));
    v.hi = _mm_set1_epi8(static_cast<char>(hi));
#endif
  }
}

// The escape at p (a backslash with three bytes readable behind it), as
// the decoder reads it.
struct Escape {
  int ch;
  int used;  // bytes, the backslash included
  bool accepted;
};

inline Escape escape_at(const unsigned char* p, int limit) {
  const unsigned b1 = p[1];
  const unsigned b2 = p[2];
  const unsigned d1 = b1 - '0';
  const unsigned d2 = b2 - '0';
  const unsigned d3 = static_cast<unsigned>(p[3]) - '0';
  const bool digits = d1 < 10 && d2 < 10 && d3 < 10;
  const int value = digits ? static_cast<int>(d1 * 100 + d2 * 10 + d3) : 0;
  const unsigned i1 = b1 - kFirstPrintable;
  const unsigned i2 = b2 - kFirstPrintable;
  const bool printable = i1 < kPrintables && i2 < kPrintables;
  const int code = kMnemonicIndex[printable ? i1 * kPrintables + i2 : 0];
  // Behind a digit no mnemonic is tried.
  Escape x{'\\', 1, false};
  if (d1 >= 10 && code != 0 && code <= limit) x = {code, 3, true};
  if (digits && value <= limit) x = {value, 4, true};
  if (b1 == '\\') x = {'\\', 2, true};
  return x;
}

inline unsigned char* put_text(unsigned char* o, const EscapeText& t) {
  std::memcpy(o, t.text, sizeof t.text);
  return o + t.len;
}

// The masks of `blocks` blocks from p, byte by byte.
[[maybe_unused]] void classify_by_table(const unsigned char* p, int blocks, Masks* m, const Plan& pl) {
  for (int n = 0; n < blocks; ++n, p += kBlock) {
    Masks r;
    for (int i = 0; i < kBlock; ++i) {
      const unsigned char b = p[i];
      r.quote |= b == '"' ? bit(i) : 0;
      r.at |= b == '@' ? bit(i) : 0;
      r.cr |= b == '\r' ? bit(i) : 0;
      r.lf |= b == '\n' ? bit(i) : 0;
      r.dollar |= b == '$' ? bit(i) : 0;
      r.backslash |= pl.escapes && b == '\\' ? bit(i) : 0;
      r.upper_c |= !pl.escapes && b == 'C' ? bit(i) : 0;
      r.out |= pl.out[b] ? bit(i) : 0;
    }
    m[n] = r;
  }
}

#if KESTREL_X86
template <bool kEscapes, int kTo>
void classify_sse2(const unsigned char* p, int blocks, Masks* m, const Plan&) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i at = _mm_set1_epi8('@');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i upper_c = _mm_set1_epi8('C');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i high2 = _mm_set1_epi8(static_cast<char>(128));
  const __m128i span2 = _mm_set1_epi8(31);
  for (int n = 0; n < blocks; ++n, p += kBlock) {
    Masks r;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto bits = [i](__m128i x) {
        return static_cast<Bits>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * i);
      };
      r.quote |= bits(_mm_cmpeq_epi8(v, quote));
      r.at |= bits(_mm_cmpeq_epi8(v, at));
      r.cr |= bits(_mm_cmpeq_epi8(v, cr));
      r.lf |= bits(_mm_cmpeq_epi8(v, lf));
      r.dollar |= bits(_mm_cmpeq_epi8(v, dollar));
      if constexpr (!kEscapes) r.upper_c |= bits(_mm_cmpeq_epi8(v, upper_c));
      __m128i x = _mm_setzero_si128();
      if constexpr (kEscapes || kTo >= 2) x = _mm_cmpeq_epi8(v, backslash);
      if constexpr (kEscapes) r.backslash |= bits(x);
      if constexpr (kTo == 3) {
        x = _mm_or_si128(x, v);  // the top bit: every byte from 128 up
      } else if constexpr (kTo == 2) {
        const __m128i t = _mm_sub_epi8(v, high2);  // 128 to 159 become 0 to 31
        x = _mm_or_si128(x, _mm_cmpeq_epi8(_mm_min_epu8(t, span2), t));
      }
      r.out |= bits(x);
    }
    m[n] = r;
  }
}

__attribute__((target("avx2"))) inline Bits bits_of(__m256i x, int half) {
  return static_cast<Bits>(static_cast<unsigned>(_mm256_movemask_epi8(x))) << (32 * half);
}

template <bool kEscapes, int kTo>
__attribute__((target("avx2"))) void classify_avx2(const unsigned char* p, int blocks, Masks* m, const Plan&) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i at = _mm256_set1_epi8('@');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i dollar = _mm256_set1_epi8('$');
  const __m256i upper_c = _mm256_set1_epi8('C');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i high2 = _mm256_set1_epi8(static_cast<char>(128));
  const __m256i span2 = _mm256_set1_epi8(31);
  for (int n = 0; n < blocks; ++n, p += kBlock) {
    Masks r;
    for (int i = 0; i < 2; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      r.quote |= bits_of(_mm256_cmpeq_epi8(v, quote), i);
      r.at |= bits_of(_mm256_cmpeq_epi8(v, at), i);
      r.cr |= bits_of(_mm256_cmpeq_epi8(v, cr), i);
      r.lf |= bits_of(_mm256_cmpeq_epi8(v, lf), i);
      r.dollar |= bits_of(_mm256_cmpeq_epi8(v, dollar), i);
      if constexpr (!kEscapes) r.upper_c |= bits_of(_mm256_cmpeq_epi8(v, upper_c), i);
      __m256i x = _mm256_setzero_si256();
      if constexpr (kEscapes || kTo >= 2) x = _mm256_cmpeq_epi8(v, backslash);
      if constexpr (kEscapes) r.backslash |= bits_of(x, i);
      if constexpr (kTo == 3) {
        x = _mm256_or_si256(x, v);
      } else if constexpr (kTo == 2) {
        const __m256i t = _mm256_sub_epi8(v, high2);
        x = _mm256_or_si256(x, _mm256_cmpeq_epi8(_mm256_min_epu8(t, span2), t));
      }
      r.out |= bits_of(x, i);
    }
    m[n] = r;
  }
}

// One bit per byte of the 16 that ends a plain run.
inline unsigned stops_in(__m128i v, const Plan::Vec& c) {
  const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, c.needle[0]), _mm_cmpeq_epi8(v, c.needle[1]));
  const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, c.needle[2]), _mm_cmpeq_epi8(v, c.needle[3]));
  const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, c.lo), c.hi), v);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), in_range)));
}

[[maybe_unused]] bool vectors_match_tables(const Plan& pl) {
  for (int place = 0; place < kScanPlaces; ++place) {
    for (int ch = 0; ch < 256; ++ch) {
      const bool vec = stops_in(_mm_set1_epi8(static_cast<char>(ch)), pl.vec[place]) != 0;
      if (vec != pl.stop[static_cast<std::size_t>(place)][static_cast<std::size_t>(ch)]) return false;
    }
  }
  return true;
}
#endif

// Every way of classing blocks that this machine has gives the same masks.
template <bool kEscapes, int kTo>
[[maybe_unused]] bool classes_agree(const unsigned char* p, int blocks, const Masks* m, const Plan& pl) {
  Masks by_table[1];
  for (int n = 0; n < blocks; ++n) {
    classify_by_table(p + n * kBlock, 1, by_table, pl);
    if (!(by_table[0] == m[n])) return false;
#if KESTREL_X86
    Masks by_sse2[1];
    classify_sse2<kEscapes, kTo>(p + n * kBlock, 1, by_sse2, pl);
    if (!(by_sse2[0] == m[n])) return false;
#endif
  }
  return true;
}

// Copies the plain bytes at the start of p[0, len) to o and returns how
// many there are. May store up to 16 bytes past them (never past o + len).
inline std::size_t copy_plain(const Plan& pl, int place, const unsigned char* p, std::size_t len, unsigned char* o) {
  std::size_t i = 0;
#if KESTREL_X86
  const Plan::Vec& c = pl.vec[place];
  while (len - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
    const unsigned m = stops_in(v, c);
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
    i += 16;
  }
#endif
  const auto& stop = pl.stop[static_cast<std::size_t>(place)];
  while (i < len && !stop[p[i]]) {
    o[i] = p[i];
    ++i;
  }
  return i;
}

// 64 bytes from s to o.
inline void store_block(unsigned char* o, const unsigned char* s) {
#if KESTREL_X86
  for (int i = 0; i < kBlock; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  }
#else
  std::memcpy(o, s, kBlock);
#endif
}

// Bit i: an odd number of bits at or below i.
constexpr Bits prefix_xor(Bits x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Where each byte of a block from pos on stands before it is read, from
// the place at pos: strings open and close at quotes outside comments, a
// comment opens at an "@" in code and ends at the next "@", CR or LF.
struct Layout {
  Bits in_string = 0;
  Bits in_comment = 0;
  int end_place = kCode;  // behind the block
};

inline Layout lay_out(const Masks& m, int place, int pos) {
  Layout r;
  while (pos < kBlock) {
    const Bits rest = from(pos);
    if (place == kComment) {
      const Bits ends = (m.at | m.cr | m.lf) & rest;
      if (ends == 0) {
        r.in_comment |= rest;
        break;
      }
      const int e = std::countr_zero(ends);
      r.in_comment |= rest & below(e + 1);
      pos = e + 1;
      place = kCode;
      continue;
    }
    const Bits q = m.quote & rest;
    const Bits odd = prefix_xor(q);
    // An odd number of quotes from pos up to the byte, or an even one
    // from within a string.
    const Bits s = (odd ^ q ^ (Bits{0} - static_cast<Bits>(place == kString))) & rest;
    const Bits opens = m.at & rest & ~s;
    if (opens == 0) {
      r.in_string |= s;
      place ^= static_cast<int>(odd >> (kBlock - 1));  // code and string are 0 and 1
      break;
    }
    const int a = std::countr_zero(opens);
    r.in_string |= s & below(a);
    pos = a + 1;
    place = kComment;
  }
  r.end_place = place;
  return r;
}

// The backslashes that begin an escape, of those in b (none of them the
// second of a pair begun before the lowest): in a row of backslashes every
// other one, from the first. The bytes an escape takes besides are never
// backslashes (they are digits or a mnemonic) unless it is a pair.
constexpr Bits escape_starts(Bits b) {
  constexpr Bits kEven = 0x5555555555555555u;
  const Bits row_starts = b & ~(b << 1);
  // Adding its first bit clears a row that begins at an even position.
  const Bits even_rows = b & ~(b + (row_starts & kEven));
  return (even_rows & kEven) | (b & ~even_rows & ~kEven);
}
static_assert(escape_starts(0b1) == 0b1 && escape_starts(0b11) == 0b1 && escape_starts(0b111) == 0b101 &&
              escape_starts(0b110) == 0b10 && escape_starts(0b1110) == 0b1010 && escape_starts(0b11011) == 0b01001 &&
              escape_starts(Bits{3} << 62) == Bits{1} << 62);

inline int place_before(const Layout& lay, int i) {
  if (i >= kBlock) return lay.end_place;
  if ((lay.in_comment >> i) & 1) return kComment;
  return ((lay.in_string >> i) & 1) ? kString : kCode;
}

// Where the fast loop stands; written back into both states at its end.
struct Cursor {
  int place;
  std::int32_t run;
  std::int32_t count;
  // The previous character is the byte before the read position, unless
  // that is where an escape (or the loop) ended.
  const unsigned char* last_end;
  int last_char;
  bool last_escaped;
  const unsigned char* floor;  // the start of the source's buffer
};

// A count of a counted string inside a block: at most this many bytes
// behind the "$".
constexpr int kCountReach = 24;
// Source bytes a block may read: the block, a count reaching past it, 64
// more from there.
constexpr std::ptrdiff_t kBlockReach = kBlock + kCountReach + kBlock + 8;
// Output room a step may use: each byte written as four, and 64 more.
constexpr std::size_t kStepRoom = 4 * (kBlock + kCountReach) + kBlock + 16;
constexpr std::size_t kStepSlack = 20;  // the rest of a 16-byte store and one text of 4
constexpr int kBatch = 8;               // blocks classed at a time

// One block from bp + skip, with its masks, written at w. Returns the
// bytes of the block done: 64 or more (when a character reaches into the
// next block), or fewer when the byte there is for the general step.
template <bool kEscapes, int kTo>
inline int run_block(const unsigned char* bp, int skip, const Masks& m, const Plan& pl, Cursor& c,
                     unsigned char*& out) {
  unsigned char* w = out;
  int done = skip;  // bytes written; the 64 behind them stand at w already
  store_block(w, bp + done);
  // The bytes up to k stand as they are.
  const auto copy_to = [&](int k) {
    w += k - done;
    done = k;
  };
  const auto wrote = [&](const EscapeText& t, int used) {
    w = put_text(w, t);
    done += used;
    store_block(w, bp + done);
  };
  // A CR in a string or counted string: CR LF is one line feed.
  const auto wrote_return = [&](int k) {
    if (bp[k + 1] == '\n') {
      wrote(pl.line_feed, 2);
    } else {
      wrote(pl.emit[int{'\r'}], 1);
    }
  };
  const auto wrote_escape = [&](const Escape& x) {
    wrote(pl.emit[x.ch], x.used);
    c.last_end = bp + done;
    c.last_char = x.ch;
    c.last_escaped = x.accepted;
  };
  const auto prev_at = [&](int k) { return bp + k == c.last_end ? c.last_char : bp[k - 1]; };

  int pos = skip;
  int text_from = -1;  // where a segment's bytes the target writes otherwise begin, when not at pos
  while (pos < kBlock) {
    if (c.place == kRun) [[unlikely]] {
      // Every byte Masks::out, cr or lf names is one character of the run
      // (a CR LF pair too, an escape too); so is every byte between them.
      Bits events = (m.out | m.cr | m.lf) & from(pos);
      // A character may reach past the block: the next one takes it up.
      while (pos < kBlock) {
        const int k = events != 0 ? std::countr_zero(events) : kBlock;
        if (c.run > 0 && c.run <= k - pos) {
          pos += c.run;
          c.run = 0;
          break;
        }
        if (c.run > 0) c.run -= k - pos;
        pos = k;
        if (k == kBlock) break;
        copy_to(k);
        const unsigned char b = bp[k];
        if (b == '\r') {
          wrote_return(k);
        } else if (kEscapes && b == '\\') {
          const Escape x = escape_at(bp + k, pl.limit);
          // An escaped CR may join an LF; leave every escaped syntax
          // character to the general step.
          if (kSpecial[0][static_cast<std::size_t>(x.ch)]) {
            out = w;
            return k;
          }
          wrote_escape(x);
        } else {
          wrote(pl.text[b], 1);  // an LF: a line break in the run
        }
        pos = done;
        events &= from(pos);
        if (c.run > 0 && --c.run == 0) break;
      }
      if (c.run == 0) c.place = kCode;
      continue;
    }

    const Layout lay = lay_out(m, c.place, pos);
    Bits events = m.out & from(text_from >= 0 ? text_from : pos);
    text_from = -1;
    if constexpr (kTo >= 1) {
      // A bare LF in a string gets its CR. A CR LF there stays as it is:
      // a CR that ends the block leaves its LF to the next block or to the
      // general step, which know it by the CR before it.
      const Bits cr_before = (m.cr << 1) | static_cast<Bits>(bp > c.floor && bp[-1] == '\r');
      events |= m.lf & lay.in_string & ~cr_before & from(pos);
    } else {
      // CR LF in a string is one LF.
      events |= m.cr & lay.in_string & from(pos);
    }
    // Knowing where escapes begin, the next byte to handle never waits for
    // the one before.
    if (kEscapes && m.backslash != 0) events = (events & ~m.backslash) | escape_starts(m.backslash & from(pos));
    // A "$" in code behind a "C" begins a counted string: those are where
    // the events stop for a while. Behind an escape the "C" may be one.
    Bits dollars = m.dollar & ~(lay.in_string | lay.in_comment) & from(pos);
    if constexpr (!kEscapes) dollars &= (m.upper_c << 1) | 1;
    bool counted = false;
    for (;;) {
      const int limit = dollars != 0 ? std::countr_zero(dollars) : kBlock;
      for (Bits now = events & below(limit); now != 0; now &= now - 1) {
        const int k = std::countr_zero(now);
        const unsigned char b = bp[k];
        assert(k >= done);
        copy_to(k);
        if (kEscapes && b == '\\') {
          const Escape x = escape_at(bp + k, pl.limit);
          // An escaped quote, "@", "$", CR or LF acts as syntax: for the
          // general step.
          if (kSpecial[0][static_cast<std::size_t>(x.ch)]) [[unlikely]] {
            c.place = place_before(lay, k);
            out = w;
            return k;
          }
          wrote_escape(x);
        } else if (kTo == 0 && b == '\r') {
          wrote_return(k);  // in a string
        } else {
          wrote(pl.text[b], 1);
        }
      }
      if (limit == kBlock) break;
      const int k = limit;
      dollars &= dollars - 1;
      events &= from(k + 1);
      if (prev_at(k) != 'C') continue;
      // C$: blanks, the count, one blank; most often one blank and one or
      // two digits.
      std::int32_t count = -2;
      int j = k + 1;
      const unsigned d1 = bp[k + 2] - 48u;
      const unsigned d2 = bp[k + 3] - 48u;
      if (bp[k + 1] == ' ' && d1 < 10 && bp[k + 3] == ' ') {
        count = static_cast<std::int32_t>(d1);
        j = k + 3;
      } else if (bp[k + 1] == ' ' && d1 < 10 && d2 < 10 && bp[k + 4] == ' ') {
        count = static_cast<std::int32_t>(d1 * 10 + d2);
        j = k + 4;
      } else {
        for (; j <= k + kCountReach; ++j) {
          const unsigned char d = bp[j];
          if (is_digit(d)) {
            count = saturate(static_cast<std::int64_t>(count == -2 ? 0 : count) * 10 + (d - '0'));
          } else if (d != ' ' || count != -2) {
            break;
          }
        }
      }
      // The encoder's run is the count plus one, less the one its own call
      // takes off: the decoder's, unless the count is at its limit.
      if (j > k + kCountReach || bp[j] != ' ' || count == std::numeric_limits<std::int32_t>::max()) {
        copy_to(k);
        c.place = kCode;
        out = w;
        return k;
      }
      copy_to(k + 1);
      store_block(w, bp + done);
      pos = j + 1;
      c.run = count;
      c.place = count != 0 ? kRun : kCode;
      // A run of single-byte characters (no line end, no escape) that ends
      // before the block's last byte is done with the code behind it: its
      // bytes the target writes otherwise are handled there, and it changes
      // nothing else. A run that ends with the block leaves no code behind
      // it to do so and goes the run's way.
      if (count > 0 && pos + count < kBlock && ((m.cr | m.lf | m.backslash) & from(pos) & below(pos + count)) == 0) {
        text_from = pos;
        pos += count;
        c.run = 0;
        c.place = kCode;
      }
      counted = true;
      break;
    }
    if (counted) continue;
    c.place = lay.end_place;
    pos = std::max(done, kBlock);
  }
  copy_to(pos);
  out = w;
  return pos;
}

// The classed blocks from block_at, while there is output room. Returns
// false when the byte at block_at + skip is for the general step.
template <bool kEscapes, int kTo>
inline bool run_blocks(const unsigned char*& block_at, int& skip, const Masks* batch, int& next, int batch_size,
                       const Plan& pl, Cursor& c, unsigned char*& w, const unsigned char* wend) {
  while (next < batch_size && static_cast<std::size_t>(wend - w) >= kStepRoom) {
    const int done = run_block<kEscapes, kTo>(block_at, skip, batch[next], pl, c, w);
    if (done < kBlock) {
      skip = done;
      return false;
    }
    block_at += kBlock;
    skip = done - kBlock;
    ++next;
  }
  return true;
}

// Handles what it can of the source's buffer and returns, with both states
// as the single calls would have left them, at the first character that
// needs those calls (or at once when the two sides disagree).
template <bool kEscapes, int kTo>
void run_fast(Stream& src, Stream& out, const Plan& pl) {
  DecoderState& d = g_decoder;
  EncoderState& e = g_encoder;
  if (&src == &out || src.writing || out.fd < 0 || !out.writable) return;
  if (e.force_escape != 0 || d.count_state != e.count_state || d.run_left != e.run_left ||
      d.in_string != e.in_string || d.in_comment != e.in_comment || d.previous_char != e.previous_char) {
    return;
  }
  Cursor c{kCode, d.run_left, d.count_state, nullptr, d.previous_char, d.escaped, src.buf};
  if (c.count != -1) {
    // The count as far as digits make it.
    if ((c.count != -2 && c.count < 0) || c.run != 0 || d.in_string || d.in_comment) return;
    c.place = kCount;
  } else if (d.in_string) {
    if (d.in_comment || c.run != 0) return;
    c.place = kString;
  } else if (d.in_comment) {
    if (c.run != 0) return;
    c.place = kComment;
  } else {
    c.place = c.run != 0 ? kRun : kCode;
  }
  // The decoder starts afresh when the source was moved.
  if (stream_tell(src) != d.resume_position) return;
  const unsigned char* p0 = nullptr;
  const std::size_t avail = stream_read_window(src, &p0);
  if (avail == 0) return;
  unsigned char* obase = stream_reserve(out, 1);
  if (obase == nullptr) return;

  const unsigned char* p = p0;
  const unsigned char* const end = p0 + avail;
  unsigned char* o = obase;
  unsigned char* const oend = stream_write_end(out);
  c.last_end = p;
  // The block step stopped at a byte it leaves to the general step.
  bool general_next = false;
  bool stop = false;
  // Classed blocks: batch[next] is the block at block_at, whose first
  // `skip` bytes are done.
  Masks batch[kBatch];
  int batch_size = 0;
  int next = 0;
  const unsigned char* block_at = p;
  int skip = 0;
  // Near the end of the output buffer a step writes here first, so that
  // the buffer still goes out whole, as from single puts.
  unsigned char stage[kStepRoom];

  while (!stop && p != end) {
    const bool staged = static_cast<std::size_t>(oend - o) < kStepRoom;
    unsigned char* w = staged ? stage : o;
    unsigned char* const wend = staged ? stage + kStepRoom : oend;

    if (c.place <= kRun && !general_next && end - (p - skip) >= kBlockReach) {
      if (next == batch_size) {
        block_at = p - skip;
        batch_size = static_cast<int>(std::min<std::ptrdiff_t>(kBatch, (end - block_at - kBlockReach) / kBlock + 1));
        pl.classify(block_at, batch_size, batch, pl);
        next = 0;
        assert((classes_agree<kEscapes, kTo>(block_at, batch_size, batch, pl)));
      }
      const bool on = run_blocks<kEscapes, kTo>(block_at, skip, batch, next, batch_size, pl, c, w, wend);
      p = block_at + skip;
      if (!on) {
        general_next = true;
        next = batch_size = 0;
        skip = 0;
      }
    } else if (c.place == kCount) {
      next = batch_size = 0;
      skip = 0;
      // Digits and the blanks around them, as long as they come.
      const unsigned char* const count_end = p + std::min<std::ptrdiff_t>(end - p, wend - w);
      while (p != count_end) {
        const unsigned char b = *p;
        if (is_digit(b)) {
          c.count = saturate(static_cast<std::int64_t>(c.count == -2 ? 0 : c.count) * 10 + (b - '0'));
        } else if (b == ' ') {
          if (c.count != -2) {
            if (c.count == std::numeric_limits<std::int32_t>::max()) {
              stop = true;
              break;
            }
            c.run = c.count;
            c.count = -1;
            c.place = c.run != 0 ? kRun : kCode;
            *w++ = b;
            ++p;
            break;
          }
        } else {
          stop = true;
          break;
        }
        *w++ = b;
        ++p;
      }
    } else {
      // The general step: a plain run and the byte that ends it.
      general_next = false;
      next = batch_size = 0;
      skip = 0;
      std::size_t len = static_cast<std::size_t>(end - p);
      if (c.place == kRun && c.run > 0 && static_cast<std::size_t>(c.run) < len) len = static_cast<std::size_t>(c.run);
      const std::size_t room = static_cast<std::size_t>(wend - w) - kStepSlack;
      if (len > room) len = room;
      const std::size_t n = copy_plain(pl, c.place, p, len, w);
      p += n;
      w += n;
      if (c.place == kRun && c.run > 0) {
        // The run's end makes len.
        c.run -= static_cast<std::int32_t>(n);
        if (c.run == 0) c.place = kCode;
      }
      if (n != len) {
        bool counts = false;  // a character of a counted string's run
        const unsigned char b = *p;
        switch (b) {
          case '"':
            *w++ = b;
            ++p;
            c.place = c.place == kCode ? kString : kCode;
            break;
          case '@':
            *w++ = b;
            ++p;
            c.place = c.place == kCode ? kComment : kCode;
            break;
          case '$': {
            const int prev = p == c.last_end ? c.last_char : p[-1];
            *w++ = b;
            ++p;
            if (prev == 'C') {
              c.count = -2;
              c.place = kCount;
            }
            break;
          }
          case '\r':
            if (c.place == kComment) {
              *w++ = b;
              ++p;
              c.place = kCode;
              break;
            }
            // In a string or a counted string CR LF is one line feed;
            // whether an LF follows may lie beyond the buffer.
            if (end - p < 2) {
              stop = true;
              break;
            }
            if (p[1] == '\n') {
              w = put_text(w, pl.line_feed);
              p += 2;
            } else {
              *w++ = b;
              ++p;
            }
            counts = true;
            break;
          case '\n':
            if (c.place == kComment) {
              *w++ = b;
              ++p;
              c.place = kCode;
              break;
            }
            // The LF of a CR LF in a string whose CR a block wrote as it
            // stands.
            if (c.place == kString && p > src.buf && p[-1] == '\r') {
              *w++ = b;
              ++p;
              break;
            }
            w = put_text(w, pl.line_feed);
            ++p;
            counts = true;
            break;
          case '\\':
            if (kEscapes) {
              // The longest sequence is four bytes; a shorter rest of the
              // buffer may be cut off by the refill or the end of the file.
              if (end - p < 4) {
                stop = true;
                break;
              }
              const Escape x = escape_at(p, pl.limit);
              // An escaped quote, "@", "$", CR or LF acts as syntax.
              if (kSpecial[0][static_cast<std::size_t>(x.ch)]) {
                stop = true;
                break;
              }
              w = put_text(w, pl.emit[x.ch]);
              p += x.used;
              c.last_end = p;
              c.last_char = x.ch;
              c.last_escaped = x.accepted;
              counts = true;
              break;
            }
            [[fallthrough]];
          default:
            w = put_text(w, pl.emit[b]);
            ++p;
            counts = true;
            break;
        }
        if (counts && c.place == kRun && c.run > 0 && --c.run == 0) c.place = kCode;
      }
    }

    if (staged) {
      stream_commit(out, static_cast<std::size_t>(o - obase));
      stream_write(out, stage, static_cast<std::size_t>(w - stage));
      obase = o = out.buf + out.wlen;
    } else {
      o = w;
    }
  }

  stream_consume(src, static_cast<std::size_t>(p - p0));
  stream_commit(out, static_cast<std::size_t>(o - obase));
  const int prev = p == c.last_end ? c.last_char : p[-1];
  d.count_state = e.count_state = c.place == kCount ? c.count : -1;
  d.run_left = e.run_left = c.place == kRun ? c.run : 0;
  d.in_string = e.in_string = c.place == kString;
  d.in_comment = e.in_comment = c.place == kComment;
  d.previous_char = e.previous_char = prev;
  d.escaped = p == c.last_end && c.last_escaped;
  d.resume_position = stream_tell(src);
}

using FastLoop = void (*)(Stream&, Stream&, const Plan&);

template <bool kEscapes, int kTo>
void choose(Plan& pl, FastLoop& fast) {
  fast = run_fast<kEscapes, kTo>;
#if KESTREL_X86
  pl.classify = __builtin_cpu_supports("avx2") ? classify_avx2<kEscapes, kTo> : classify_sse2<kEscapes, kTo>;
#else
  pl.classify = classify_by_table;
#endif
}

template <bool kEscapes>
void choose_for(int to, Plan& pl, FastLoop& fast) {
  switch (to) {
    case 0: choose<kEscapes, 0>(pl, fast); break;
    case 1: choose<kEscapes, 1>(pl, fast); break;
    case 2: choose<kEscapes, 2>(pl, fast); break;
    default: choose<kEscapes, 3>(pl, fast); break;
  }
}

}  // namespace

int transcode(Stream& src, Stream& out, TranslationMode from, TranslationMode to) {
  Plan plan;
  FastLoop fast = nullptr;
  if (from >= 0 && from <= 3 && to >= 0 && to <= 3) {
    make_plan(plan, from, to);
    if (from >= 2) {
      choose_for<true>(to, plan, fast);
    } else {
      choose_for<false>(to, plan, fast);
    }
#if KESTREL_X86 && !defined(NDEBUG)
    // Once per pair of modes and process: the vectors class as the tables do.
    static bool checked[4][4];
    if (!checked[from][to]) {
      assert(vectors_match_tables(plan));
      checked[from][to] = true;
    }
#endif
  }
  int state = 0;
  for (;;) {
    if (fast != nullptr) fast(src, out, plan);
    const int ch = decode_char(src, from, state);
    if (ch < 0) break;
    encode_char(ch, out, to);
  }
  return 0;
}

}  // namespace kestrel
