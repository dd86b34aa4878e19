// The fast re-translation loop. `transcode` makes exactly the output and
// the final states of decode_char piped into encode_char, many bytes at a
// time, for as long as both sides agree on where the text stands (which
// they do for every well-formed text): in code, in a quoted string, in a
// comment, in a counted string's run or in its count. What is rare or
// needs to look past the source's read window goes to decode_char and
// encode_char, with both states written back first.
//
// Its divisions, in this order:
//   Plan, make_plan  tables made once per pair of modes: the target's text
//                    of every byte, the bytes that end a plain run in each
//                    place, and their SSE2 form
//   escape_at        one escape of the source, read as the decoder reads it
//   copy_plain       a run of bytes that stand for themselves, 16 at a time
//   lay_out          the place of every byte of a 64-byte block, from the
//                    block's masks (codec/block_classify.h)
//   run_block        one block: its events (escapes, bytes the target writes
//                    otherwise, line breaks in strings, counted strings) in
//                    order, the bytes between them copied
//   run_fast         the source's read window into the output's write
//                    window: blocks while they can go, else the general
//                    step, one plain run and the byte that ends it
//   transcode        run_fast, then one decode_char/encode_char, in turn
//
// The syntax rules here have twins in the decoder and the encoder
// (codec/syntax.h names them all); change them together.
#include "codec/transcode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

#include "codec/ascii.h"
#include "codec/block_classify.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/escape_text.h"
#include "codec/mnemonic_index.h"
#include "codec/simd.h"
#include "codec/syntax.h"
#include "platform/stream.h"

namespace kestrel {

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
        x = kEscapeText[static_cast<std::size_t>(ch)];
      } else {
        x = {1, {static_cast<char>(ch), 0, 0, 0}};
      }
    }
  }
  return t;
}
constexpr auto kEmit = make_emit();

constexpr Bits kAllBits = ~Bits{0};

constexpr Bits bit(int i) { return Bits{1} << i; }
// Without branches: these stand in the loops' paths.
constexpr Bits below(int i) { return (bit(i & (kBlock - 1)) - 1) | (Bits{0} - static_cast<Bits>(i >= kBlock)); }
constexpr Bits from(int i) { return (kAllBits << (i & (kBlock - 1))) & (Bits{0} - static_cast<Bits>(i < kBlock)); }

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
  ClassifyBlocks classify = nullptr;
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
  // The syntax bytes each place reacts to (repeats fill the unused slots):
  // the decoder's and encoder's syntax steps, seen from each place.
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

#if KESTREL_X86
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

// A block of one byte value has an `out` mask exactly when the plan's
// table names that byte.
[[maybe_unused]] bool blocks_match_tables(const Plan& pl, bool escapes, TranslationMode to) {
  const ClassifyBlocks by_bytes = block_classifier_by_bytes(escapes, to);
  for (int ch = 0; ch < 256; ++ch) {
    unsigned char block[kBlock];
    std::memset(block, ch, sizeof block);
    BlockMasks m;
    by_bytes(block, 1, &m);
    if ((m.out != 0) != pl.out[static_cast<std::size_t>(ch)]) return false;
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
// comment opens at an "@" in code and ends at the next "@", CR or LF (the
// syntax steps of the decoder and the encoder, for 64 bytes at once).
struct Layout {
  Bits in_string = 0;
  Bits in_comment = 0;
  int end_place = kCode;  // behind the block
};

inline Layout lay_out(const BlockMasks& m, int place, int pos) {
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
  const unsigned char* floor;  // the start of the read window: nothing behind it is looked at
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
inline int run_block(const unsigned char* bp, int skip, const BlockMasks& m, const Plan& pl, Cursor& c,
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
      // Every byte BlockMasks::out, cr or lf names is one character of the run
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
          if (is_syntax_char(x.ch)) {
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
    // the events stop for a while (a "$" is rare enough to look at the "C"
    // only there). Behind an escape the "C" may be one.
    Bits dollars = m.dollar & ~(lay.in_string | lay.in_comment) & from(pos);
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
          if (is_syntax_char(x.ch)) [[unlikely]] {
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
          if (is_ascii_digit(d)) {
            count = count_with(count, d);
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
inline bool run_blocks(const unsigned char*& block_at, int& skip, const BlockMasks* batch, int& next, int batch_size,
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
  if (&src == &out) return;
  if (e.force_escape != 0 || d.count_state != e.count_state || d.run_left != e.run_left ||
      d.in_string != e.in_string || d.in_comment != e.in_comment || d.previous_char != e.previous_char) {
    return;
  }
  Cursor c{kCode, d.run_left, d.count_state, nullptr, d.previous_char, d.escaped, nullptr};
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
  // An output that cannot be written is marked failed here as by the
  // first put.
  unsigned char* obase = stream_reserve(out, 1);
  if (obase == nullptr) return;
  c.floor = p0;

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
  BlockMasks batch[kBatch];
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
        pl.classify(block_at, batch_size, batch);
        next = 0;
        assert(block_classifiers_agree(kEscapes, kTo, block_at, batch_size));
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
        if (is_ascii_digit(b)) {
          c.count = count_with(c.count, b);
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
      // The general step: a plain run and the byte that ends it, which
      // takes the decoder's and the encoder's syntax steps for one byte.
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
            if (c.place == kString && p > c.floor && p[-1] == '\r') {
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
              if (is_syntax_char(x.ch)) {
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
      obase = o = stream_reserve(out, 1);
      if (o == nullptr) return;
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
  pl.classify = block_classifier(kEscapes, kTo);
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

void transcode(Stream& src, Stream& out, TranslationMode from, TranslationMode to) {
  Plan plan;
  FastLoop fast = nullptr;
  if (from >= 0 && from <= 3 && to >= 0 && to <= 3) {
    make_plan(plan, from, to);
    if (from >= 2) {
      choose_for<true>(to, plan, fast);
    } else {
      choose_for<false>(to, plan, fast);
    }
#ifndef NDEBUG
    // Once per pair of modes and process: the blocks' masks and the
    // vectors class as the tables do.
    static bool checked[4][4];
    if (!checked[from][to]) {
      assert(blocks_match_tables(plan, from >= 2, to));
#if KESTREL_X86
      assert(vectors_match_tables(plan));
#endif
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
}

}  // namespace kestrel

