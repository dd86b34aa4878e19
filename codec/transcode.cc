// The fast re-translation loop. `transcode` makes exactly the output and
// the final states of decode_char piped into encode_char, many bytes at a
// time, for as long as both sides agree on where the text stands (which
// they do for every well-formed text): in code, in a quoted string, in a
// comment, in a counted string's run or in its count. What is rare or
// needs to look past the source's read window goes to decode_char and
// encode_char, with both states written back first.
//
// Beside it: its plan, tables made once per pair of modes and forms
// (codec/transcode_plan.h); the bit functions that place a block's bytes
// (codec/block_bits.h); and the whole-block forms on AVX-512
// (codec/vector_texts.h). Here, in this order:
//   escape_at        one escape of the source, read as the decoder reads it;
//                    utf8_at the same for a character of a source in UTF-8 form
//   copy_plain       a run of bytes that stand for themselves, 16 at a time
//   One block        run_block: in a counted string's run run_counted, else
//                    run_stretch (events_from, run_events) up to a counted
//                    string, whose count count_at reads and open_count opens
//   The window       run_fast: cursor_in, then blocks while they can go
//                    (block_step: quick_block for a block placed by its
//                    quotes alone, else run_block), a count's digits
//                    (count_step) or the general step (general_step: one
//                    plain run and the byte that ends it, general_byte),
//                    then cursor_out
//   transcode        run_fast, then one decode_char/encode_char, in turn;
//                    transcode_to_utf8 the same with UTF-8 texts (a byte
//                    becomes one to three bytes), transcode_from_utf8 with
//                    UTF-8 sequences read where escapes are (wrote_utf8,
//                    utf8_byte)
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
#include <utility>

#include "codec/ascii.h"
#include "codec/block_bits.h"
#include "codec/block_classify.h"
#include "codec/charset.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/escape_text.h"
#include "codec/mnemonic_index.h"
#include "codec/modes.h"
#include "codec/simd.h"
#include "codec/syntax.h"
#include "codec/transcode_plan.h"
#include "codec/utf8.h"
#include "codec/utf8_text.h"
#include "codec/vector_texts.h"
#include "platform/cpu.h"
#include "platform/stream.h"

namespace kestrel {

namespace {

using namespace fast;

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

// A character of a source in UTF-8 form from 128 up (n bytes readable at
// p): its code, or -1 for what the loop leaves to the single calls (what
// is cut short, no UTF-8, or no calculator character from 128 up).
struct Utf8Char {
  int code;
  int used;
};

inline Utf8Char utf8_at(const unsigned char* p, std::ptrdiff_t n) {
  const unsigned b0 = p[0];
  constexpr Utf8Char kLeave{-1, 0};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return kLeave;
    return {calculator_code(static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3Fu))), 2};
  }
  if (b0 < 0xE0 || b0 > 0xEF || n < 3) return kLeave;
  // The ranges that exclude overlong forms and surrogates.
  const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
  const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
  if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return kLeave;
  return {calculator_code(static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu))), 3};
}

// Copies the plain bytes at the start of p[0, len) to o and returns how
// many there are; `readable` (at least len) bytes may be read at p, so a
// short run is looked at 16 bytes at a time too. May store up to 16 bytes
// past len.
inline std::size_t copy_plain(const Plan& pl, int place, const unsigned char* p, std::size_t len, std::size_t readable,
                              unsigned char* o) {
  std::size_t i = 0;
#if KESTREL_X86
  const Plan::Vec& c = pl.vec[place];
  while (i < len && readable - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
    const unsigned m = stops_in(v, c);
    if (m != 0) return std::min(len, i + static_cast<std::size_t>(std::countr_zero(m)));
    i += 16;
  }
  if (i >= len) return len;
#else
  static_cast<void>(readable);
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

// --- One block -------------------------------------------------------------

// The writing side of one block at bp: its bytes up to `done` are written
// and w stands behind them; the 64 bytes from there stand at w already
// (the block is stored ahead of its events, which overwrite it).
struct BlockOut {
  const unsigned char* bp;
  unsigned char* w;
  int done;
};

// The bytes up to k stand as they are.
inline void copy_to(BlockOut& b, int k) {
  b.w += k - b.done;
  b.done = k;
}

// `used` source bytes written as t.
inline void wrote(BlockOut& b, const EscapeText& t, int used) {
  b.w = put_text(b.w, t);
  b.done += used;
  store_block(b.w, b.bp + b.done);
}

// A CR at k in a string or counted string: CR LF is one line feed.
inline void wrote_return(BlockOut& b, const Plan& pl, int k) {
  if (b.bp[k + 1] == '\n') {
    wrote(b, pl.line_feed, 2);
  } else {
    wrote(b, pl.emit[int{'\r'}], 1);
  }
}

inline void wrote_escape(BlockOut& b, const Plan& pl, Cursor& c, const Escape& x) {
  wrote(b, pl.emit[x.ch], x.used);
  c.last_end = b.bp + b.done;
  c.last_char = x.ch;
  c.last_escaped = x.accepted;
}

#if KESTREL_AVX2
// The rest of the block as decode_escapes wrote it (b.w stands behind it).
inline void took_block(BlockOut& b, Cursor& c, const DecodedBlock& d) {
  b.done = d.done;
  if (d.last_char < 0) return;
  c.last_end = b.bp + d.done;
  c.last_char = d.last_char;
  c.last_escaped = true;
}
#endif

// A character of a source in UTF-8 form at k. False when it is for the
// single calls.
inline bool wrote_utf8(BlockOut& b, const Plan& pl, Cursor& c, int k) {
  const Utf8Char u = utf8_at(b.bp + k, 3);
  if (u.code < 128) return false;
  wrote(b, pl.emit[u.code], u.used);
  c.last_end = b.bp + b.done;
  c.last_char = u.code;
  c.last_escaped = false;
  return true;
}

inline int prev_at(const Cursor& c, const unsigned char* bp, int k) {
  return bp + k == c.last_end ? c.last_char : bp[k - 1];
}

// One character of a counted string's run at k (a CR, an escape, a
// character of a source in UTF-8 form or a byte the target writes
// otherwise). False when it is for the general step: an escaped CR may
// join an LF, every escaped syntax character is left there, and so is an
// "x" that a combining macron may follow.
template <bool kEscapes, bool kFromUtf8>
inline bool run_character(BlockOut& b, const Plan& pl, Cursor& c, int k) {
  const unsigned char ch = b.bp[k];
  if (ch == '\r') {
    wrote_return(b, pl, k);
  } else if (kEscapes && ch == '\\') {
    const Escape x = escape_at(b.bp + k, pl.limit);
    if (is_syntax_char(x.ch)) return false;
    wrote_escape(b, pl, c, x);
  } else if (kFromUtf8 && ch >= 128) {
    return wrote_utf8(b, pl, c, k);
  } else if (kFromUtf8 && ch == 'x') {
    return false;
  } else {
    wrote(b, pl.text[ch], 1);  // an LF: a line break in the run
  }
  return true;
}

// The counted run from pos, as far as it goes in the block. False when
// the byte at b.done is for the general step.
template <bool kEscapes, bool kFromUtf8>
inline bool run_counted(BlockOut& b, const BlockMasks& m, const Plan& pl, Cursor& c, int& pos) {
  // Every byte BlockMasks::out, cr or lf names begins one character of the
  // run (a CR LF pair, an escape, a UTF-8 sequence); so does every byte
  // between them.
  Bits events = (m.out | m.cr | m.lf | (kFromUtf8 ? m.x_before_cc : 0)) & from(pos);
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
    copy_to(b, k);
    if (!run_character<kEscapes, kFromUtf8>(b, pl, c, k)) return false;
    pos = b.done;
    events &= from(pos);
    if (c.run > 0 && --c.run == 0) break;
  }
  if (c.run == 0) c.place = kCode;
  return true;
}

// The events of code, strings and comments from pos: bytes the target
// writes otherwise (from text_from when a short counted run was skipped),
// line feeds in strings that change their form, escapes.
template <bool kEscapes, int kClasses>
inline Bits events_from(const BlockMasks& m, const Layout& lay, const Cursor& c, const unsigned char* bp, int pos,
                        int text_from) {
  constexpr bool kFromUtf8 = classes_from_utf8(kClasses);
  Bits events = (m.out | (kFromUtf8 ? m.x_before_cc : 0)) & from(text_from >= 0 ? text_from : pos);
  if constexpr (mode_rules(classes_mode(kClasses)).crlf_in_strings) {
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
  return events;
}

#if KESTREL_AVX2
// Whether every event of a block writes the target's text of one byte:
// the source has no escapes and no UTF-8, and the target no CR LF to join.
template <bool kEscapes, int kClasses>
inline constexpr bool kTextEventsOnly = !kEscapes && !classes_from_utf8(kClasses) &&
                                        mode_rules(classes_mode(kClasses)).crlf_in_strings;
// Whether a block whose only events are escapes may be read at once: the
// target writes every byte as itself.
template <bool kEscapes, int kClasses>
inline constexpr bool kEscapesAtOnce = kEscapes&& kClasses < kUtf8Target && !mode_rules(kClasses).escapes;
#endif

// The events in `now`, in order. False when the byte at b.done is for the
// general step.
template <bool kEscapes, int kClasses>
inline bool run_events(BlockOut& b, Bits now, const Layout& lay, const Plan& pl, Cursor& c) {
  constexpr bool kFromUtf8 = classes_from_utf8(kClasses);
  for (; now != 0; now &= now - 1) {
    const int k = std::countr_zero(now);
    const unsigned char ch = b.bp[k];
    assert(k >= b.done);
    copy_to(b, k);
    if (kEscapes && ch == '\\') {
      const Escape x = escape_at(b.bp + k, pl.limit);
      // An escaped quote, "@", "$", CR or LF acts as syntax: for the
      // general step.
      if (is_syntax_char(x.ch)) [[unlikely]] {
        c.place = place_before(lay, k);
        return false;
      }
      wrote_escape(b, pl, c, x);
      // A mnemonic's "x" may be marked as one before 0xCC.
      if constexpr (kFromUtf8) now &= bit(k) | from(b.done);
    } else if (kFromUtf8 && (ch >= 128 || ch == 'x')) {
      // A character of a source in UTF-8 form; the bytes behind its first
      // are no events. An "x" that a combining macron may follow, and
      // what the loop does not read, go to the general step.
      if (ch == 'x' || !wrote_utf8(b, pl, c, k)) {
        c.place = place_before(lay, k);
        return false;
      }
      now &= bit(k) | from(b.done);
    } else if (!mode_rules(classes_mode(kClasses)).crlf_in_strings && ch == '\r') {
      wrote_return(b, pl, k);  // in a string
    } else {
      wrote(b, pl.text[ch], 1);
    }
  }
  return true;
}

// The count behind the "$" at k: blanks, digits, one blank. `blank` is
// where that blank stands, or kNoBlank when the block cannot read the
// count (too long, not ended by a blank, or at the limit, where the
// encoder's run and the decoder's part).
constexpr int kNoBlank = -1;
struct InlineCount {
  std::int32_t count;
  int blank;
};

inline InlineCount count_at(const unsigned char* bp, int k) {
  // Most often one blank and one or two digits.
  const unsigned d1 = bp[k + 2] - 48u;
  const unsigned d2 = bp[k + 3] - 48u;
  if (bp[k + 1] == ' ' && d1 < 10 && bp[k + 3] == ' ') return {static_cast<std::int32_t>(d1), k + 3};
  if (bp[k + 1] == ' ' && d1 < 10 && d2 < 10 && bp[k + 4] == ' ')
    return {static_cast<std::int32_t>(d1 * 10 + d2), k + 4};
  std::int32_t count = kCountBlanks;
  int j = k + 1;
  for (; j <= k + kCountReach; ++j) {
    const unsigned char d = bp[j];
    if (is_ascii_digit(d)) {
      count = count_with(count, d);
    } else if (d != ' ' || count != kCountBlanks) {
      break;
    }
  }
  // The encoder's run is the count plus one, less the one its own call
  // takes off: the decoder's, unless the count is at its limit.
  if (j > k + kCountReach || bp[j] != ' ' || count == std::numeric_limits<std::int32_t>::max())
    return {count, kNoBlank};
  return {count, j};
}

// What a "$" in code led to.
enum class Dollar { counted, general };

// A counted string whose "$" stands at k: the block goes on behind its
// count (pos), in its run or, when the run is short and plain, behind it
// (text_from then marks where its bytes begin).
template <bool kFromUtf8>
inline Dollar open_count(BlockOut& b, const BlockMasks& m, Cursor& c, int k, int& pos, int& text_from) {
  const InlineCount n = count_at(b.bp, k);
  if (n.blank == kNoBlank) {
    copy_to(b, k);
    c.place = kCode;
    return Dollar::general;
  }
  copy_to(b, k + 1);
  store_block(b.w, b.bp + b.done);
  pos = n.blank + 1;
  c.run = n.count;
  c.place = n.count != 0 ? kRun : kCode;
  // A run of single-byte characters (no line end, no escape, no UTF-8
  // sequence) that ends before the block's last byte is done with the code
  // behind it: its bytes the target writes otherwise are handled there,
  // and it changes nothing else. A run that ends with the block leaves no
  // code behind it to do so and goes the run's way.
  const Bits multi = m.cr | m.lf | m.backslash | (kFromUtf8 ? m.x_before_cc | m.out : 0);
  if (n.count > 0 && pos + n.count < kBlock && (multi & from(pos) & below(pos + n.count)) == 0) {
    text_from = pos;
    pos += n.count;
    c.run = 0;
    c.place = kCode;
  }
  return Dollar::counted;
}

// How a stretch of code, strings and comments ended.
enum class Stretch { block_end, counted, general };

// Code, strings and comments from pos to the block's end or the first
// counted string. A "$" in code behind a "C" begins a counted string:
// there the events stop for a while (a "$" is rare enough to look at the
// "C" only there). Behind an escape the "C" may be one.
template <bool kEscapes, int kClasses>
inline Stretch run_stretch(BlockOut& b, const BlockMasks& m, const Plan& pl, Cursor& c, int& pos, int& text_from) {
  const Layout lay = lay_out(m, c.place, pos);
  Bits events = events_from<kEscapes, kClasses>(m, lay, c, b.bp, pos, text_from);
  text_from = -1;
  Bits dollars = m.dollar & ~(lay.in_string | lay.in_comment) & from(pos);
#if KESTREL_AVX2
  // A block without events stands as it was stored.
  if (kTextEventsOnly<kEscapes, kClasses> && pl.vector_texts && b.done == 0 && dollars == 0 && events != 0) {
    b.w = write_texts(b.bp, events, pl.texts, b.w);
    b.done = kBlock;
    c.place = lay.end_place;
    pos = kBlock;
    return Stretch::block_end;
  }
  // The rest of a block whose only events are escapes, all read at once
  // (unless one acts as syntax: then the walk reads them).
  if (kEscapesAtOnce<kEscapes, kClasses> && pl.vector_texts && dollars == 0 && events != 0 &&
      (events & ~m.backslash) == 0) {
    copy_to(b, pos);
    const DecodedBlock d = decode_escapes(b.bp, events, pos, pl.limit, b.w);
    if (d.done != 0) {
      took_block(b, c, d);
      c.place = lay.end_place;
      pos = d.done;
      return Stretch::block_end;
    }
  }
#endif
  for (;;) {
    const int limit = dollars != 0 ? std::countr_zero(dollars) : kBlock;
    if (!run_events<kEscapes, kClasses>(b, events & below(limit), lay, pl, c)) return Stretch::general;
    if (limit == kBlock) break;
    dollars &= dollars - 1;
    events &= from(limit + 1);
    if (prev_at(c, b.bp, limit) != 'C') continue;
    const Dollar d = open_count<classes_from_utf8(kClasses)>(b, m, c, limit, pos, text_from);
    return d == Dollar::counted ? Stretch::counted : Stretch::general;
  }
  c.place = lay.end_place;
  pos = std::max(b.done, kBlock);
  return Stretch::block_end;
}

// One block from bp + skip, with its masks, written at out. Returns the
// bytes of the block done: 64 or more (when a character reaches into the
// next block), or fewer when the byte there is for the general step.
template <bool kEscapes, int kClasses>
inline int run_block(const unsigned char* bp, int skip, const BlockMasks& m, const Plan& pl, Cursor& c,
                     unsigned char*& out) {
  BlockOut b{bp, out, skip};
  store_block(b.w, bp + b.done);
  int pos = skip;
  int text_from = -1;  // where a stretch's bytes the target writes otherwise begin, when not at pos
  while (pos < kBlock) {
    const bool on = c.place == kRun ? run_counted<kEscapes, classes_from_utf8(kClasses)>(b, m, pl, c, pos)
                                    : run_stretch<kEscapes, kClasses>(b, m, pl, c, pos, text_from) != Stretch::general;
    if (!on) {
      out = b.w;
      return b.done;
    }
  }
  copy_to(b, pos);
  out = b.w;
  return pos;
}

// --- The source's window ---------------------------------------------------

// Classed blocks: masks[next] is the block at `at`, whose first `skip`
// bytes are done.
struct Batch {
  BlockMasks masks[kBatch];
  int size = 0;
  int next = 0;
  const unsigned char* at = nullptr;
  int skip = 0;
};

inline void drop(Batch& batch) {
  batch.next = batch.size = 0;
  batch.skip = 0;
}

#if KESTREL_AVX2
template <bool kEscapes, int kClasses>
inline constexpr bool kQuickBlocks = kTextEventsOnly<kEscapes, kClasses> || kEscapesAtOnce<kEscapes, kClasses>;

// A whole block from code, a string or a comment, with no "$" in code,
// where every event writes one byte's text or is an escape: where each
// byte stands follows from its masks alone (lay_out_block), so a block
// without events stands as it was stored and any other is written at once.
// Returns the block's bytes done (more than 64 when an escape reaches past
// it), or 0, with nothing written, for the general block step.
template <bool kEscapes, int kClasses>
inline int quick_block(const unsigned char* bp, const BlockMasks& m, const Plan& pl, Cursor& c, unsigned char*& w) {
  static_assert(kQuickBlocks<kEscapes, kClasses>);
  if (c.place > kComment) return 0;
  const Layout lay = lay_out_block(m, c.place);
  // A "$" in code may begin a counted string.
  if ((m.dollar & ~(lay.in_string | lay.in_comment)) != 0) return 0;
  const Bits in_string = lay.in_string;
  Bits events = m.out;
  if constexpr (mode_rules(classes_mode(kClasses)).crlf_in_strings) {
    // A bare LF in a string gets its CR (events_from).
    const Bits cr_before = (m.cr << 1) | static_cast<Bits>(bp > c.floor && bp[-1] == '\r');
    events |= m.lf & in_string & ~cr_before;
  } else {
    events |= m.cr & in_string;  // CR LF in a string is one LF
  }
  int done = kBlock;
  if (events == 0) {
    store_block(w, bp);
    w += kBlock;
  } else if (!pl.vector_texts) {
    return 0;
  } else if constexpr (kTextEventsOnly<kEscapes, kClasses>) {
    w = write_texts(bp, events, pl.texts, w);
  } else {
    if ((events & ~m.backslash) != 0) return 0;
    const DecodedBlock d = decode_escapes(bp, escape_starts(m.backslash), 0, pl.limit, w);
    if (d.done == 0) return 0;
    done = d.done;
    if (d.last_char >= 0) {
      c.last_end = bp + done;
      c.last_char = d.last_char;
      c.last_escaped = true;
    }
  }
  c.place = lay.end_place;
  return done;
}
#endif

#if KESTREL_AVX2
// Where the bytes of a block with counted strings stand, from a source
// without escapes: in strings and counted runs (where a line feed takes its
// CR), and the place behind the block.
struct BlockPlaces {
  Bits in_text;
  int place;
  std::int32_t run;  // in a run behind the block: its characters still to come
};

// A counted run from pos (`starts`: the first byte of each character): its
// bytes up to its end, pos behind it and the place code, or up to the
// block's end with its characters still to come. False when the walk must
// join a CR LF that straddles the block's end.
[[gnu::target("popcnt,bmi2")]] inline bool place_run(const unsigned char* bp, Bits starts, int& pos, BlockPlaces& r) {
  const Bits left = starts & from(pos);
  if (r.run > std::popcount(left)) {
    if (bp[kBlock - 1] == '\r' && bp[kBlock] == '\n' && ((left >> (kBlock - 1)) & 1) != 0) return false;
    r.in_text |= from(pos);
    r.run -= std::popcount(left);
    pos = kBlock;
    return true;
  }
  const int last = std::countr_zero(_pdep_u64(Bits{1} << (r.run - 1), left));
  int e = last + 1;
  if (bp[last] == '\r' && bp[last + 1] == '\n') {
    if (last == kBlock - 1) return false;
    ++e;
  }
  r.in_text |= from(pos) & below(e);
  pos = e;
  r.place = kCode;
  r.run = 0;
  return true;
}

// The block walked from counted string to counted string: each count read
// by count_at, its run placed by place_run, the code behind it laid out
// again. False for the general block step: a count or a run that the block
// cannot end.
[[gnu::target("popcnt,bmi2")]] inline bool place_counted(const unsigned char* bp, const BlockMasks& m, const Cursor& c,
                                                         BlockPlaces& r) {
  r = {0, c.place, c.run};
  const Bits starts = ~(m.lf & ((m.cr << 1) | static_cast<Bits>(bp > c.floor && bp[-1] == '\r')));  // CR LF is one
  int pos = 0;
  while (pos < kBlock) {
    if (r.place == kRun) {
      if (!place_run(bp, starts, pos, r)) return false;
      continue;
    }
    const Layout lay = lay_out(m, r.place, pos);
    Bits dollars = m.dollar & ~(lay.in_string | lay.in_comment) & from(pos);
    while (dollars != 0 && prev_at(c, bp, std::countr_zero(dollars)) != 'C') dollars &= dollars - 1;
    if (dollars == 0) {
      r.in_text |= lay.in_string;
      r.place = lay.end_place;
      return true;
    }
    const int k = std::countr_zero(dollars);
    r.in_text |= lay.in_string & below(k);
    const InlineCount n = count_at(bp, k);
    if (n.blank == kNoBlank || n.blank >= kBlock) return false;
    pos = n.blank + 1;
    r.run = n.count;
    r.place = n.count != 0 ? kRun : kCode;
  }
  return true;
}

// A block with counted strings that quick_block left, from a source
// without escapes on a processor with the whole-block texts: placed by
// place_counted and written at once. Kept out of the loop, which it would
// crowd. False, with nothing written, for the general block step.
template <int kClasses>
[[gnu::noinline, gnu::target("popcnt,bmi2")]] bool counted_block(const unsigned char* bp, const BlockMasks& m,
                                                                 const Plan& pl, Cursor& c, unsigned char*& w) {
  BlockPlaces places;
  if (c.place == kCount || (c.place == kRun && c.run < 0) || !place_counted(bp, m, c, places)) return false;
  const Bits cr_before = (m.cr << 1) | static_cast<Bits>(bp > c.floor && bp[-1] == '\r');
  const Bits events = m.out | (m.lf & places.in_text & ~cr_before);  // a bare LF in a string or a run gets its CR
  if (events == 0) {
    store_block(w, bp);
    w += kBlock;
  } else {
    w = write_texts(bp, events, pl.texts, w);
  }
  c.place = places.place;
  c.run = places.run;
  return true;
}
#endif

// The classed blocks while there is output room, classing the next ones
// when all are done. Returns false when the byte at p is for the general
// step.
template <bool kEscapes, int kClasses>
inline bool block_step(Batch& batch, const unsigned char*& p, const unsigned char* end, const Plan& pl, Cursor& c,
                       unsigned char*& w, const unsigned char* wend) {
  if (batch.next == batch.size) {
    batch.at = p - batch.skip;
    batch.size = static_cast<int>(std::min<std::ptrdiff_t>(kBatch, (end - batch.at - kBlockReach) / kBlock + 1));
    pl.classify(batch.at, batch.size, batch.masks);
    batch.next = 0;
    assert(block_classifiers_agree(kEscapes, pl.classes_for, batch.at, batch.size));
  }
  while (batch.next < batch.size && static_cast<std::size_t>(wend - w) >= kStepRoom) {
#if KESTREL_AVX2
    if constexpr (kQuickBlocks<kEscapes, kClasses>) {
      const int done = batch.skip == 0 ? quick_block<kEscapes, kClasses>(batch.at, batch.masks[batch.next], pl, c, w)
                                       : 0;
      if (done != 0) {
        batch.at += kBlock;
        batch.skip = done - kBlock;
        ++batch.next;
        continue;
      }
    }
    if constexpr (kTextEventsOnly<kEscapes, kClasses>) {
      if (batch.skip == 0 && pl.vector_texts && counted_block<kClasses>(batch.at, batch.masks[batch.next], pl, c, w)) {
        batch.at += kBlock;
        ++batch.next;
        continue;
      }
    }
#endif
    const int done = run_block<kEscapes, kClasses>(batch.at, batch.skip, batch.masks[batch.next], pl, c, w);
    if (done < kBlock) {
      p = batch.at + done;
      drop(batch);
      return false;
    }
    batch.at += kBlock;
    batch.skip = done - kBlock;
    ++batch.next;
  }
  p = batch.at + batch.skip;
  return true;
}

// Digits of a count and the blanks around them, as long as they come.
// Returns false where the general step must read on.
inline bool count_step(Cursor& c, const unsigned char*& p, const unsigned char* end, unsigned char*& w,
                       const unsigned char* wend) {
  const unsigned char* const count_end = p + std::min<std::ptrdiff_t>(end - p, wend - w);
  while (p != count_end) {
    const unsigned char b = *p;
    const bool ends = b == ' ' && c.count != kCountBlanks;
    if (ends && c.count == std::numeric_limits<std::int32_t>::max()) return false;
    if (b != ' ' && !is_ascii_digit(b)) return false;
    if (is_ascii_digit(b)) c.count = count_with(c.count, b);
    *w++ = b;
    ++p;
    if (ends) {
      c.run = c.count;
      c.count = kNoCount;
      c.place = c.run != 0 ? kRun : kCode;
      return true;
    }
  }
  return true;
}

// What one byte of the general step did.
enum class Byte { syntax, counts, stop };

// A CR or LF that ends a plain run.
inline Byte line_end_byte(const Plan& pl, Cursor& c, const unsigned char*& p, const unsigned char* end,
                          unsigned char*& w) {
  const unsigned char b = *p;
  // The LF of a CR LF in a string whose CR a block wrote as it stands.
  const bool after_block_cr = b == '\n' && c.place == kString && p > c.floor && p[-1] == '\r';
  if (c.place == kComment || after_block_cr) {
    *w++ = b;
    ++p;
    if (c.place == kComment) c.place = kCode;
    return Byte::syntax;
  }
  if (b == '\n') {
    w = put_text(w, pl.line_feed);
    ++p;
    return Byte::counts;
  }
  // In a string or a counted string CR LF is one line feed; whether an LF
  // follows may lie beyond the buffer.
  if (end - p < 2) return Byte::stop;
  if (p[1] == '\n') {
    w = put_text(w, pl.line_feed);
    p += 2;
  } else {
    *w++ = b;
    ++p;
  }
  return Byte::counts;
}

// A backslash of an escaping source that ends a plain run.
inline Byte escape_byte(const Plan& pl, Cursor& c, const unsigned char*& p, const unsigned char* end,
                        unsigned char*& w) {
  // The longest sequence is four bytes; a shorter rest of the buffer may
  // be cut off by the refill or the end of the file.
  if (end - p < 4) return Byte::stop;
  const Escape x = escape_at(p, pl.limit);
  // An escaped quote, "@", "$", CR or LF acts as syntax.
  if (is_syntax_char(x.ch)) return Byte::stop;
  w = put_text(w, pl.emit[x.ch]);
  p += x.used;
  c.last_end = p;
  c.last_char = x.ch;
  c.last_escaped = x.accepted;
  return Byte::counts;
}

// A character of a source in UTF-8 form that ends a plain run.
inline Byte utf8_byte(const Plan& pl, Cursor& c, const unsigned char*& p, const unsigned char* end, unsigned char*& w) {
  const Utf8Char u = utf8_at(p, end - p);
  if (u.code < 128) return Byte::stop;
  w = put_text(w, pl.emit[u.code]);
  p += u.used;
  c.last_end = p;
  c.last_char = u.code;
  c.last_escaped = false;
  return Byte::counts;
}

// The byte that ends a plain run, with the decoder's and the encoder's
// syntax steps for it.
template <bool kEscapes, bool kFromUtf8>
inline Byte general_byte(const Plan& pl, Cursor& c, const unsigned char*& p, const unsigned char* end,
                         unsigned char*& w) {
  const unsigned char b = *p;
  switch (b) {
    case '"':
      *w++ = b;
      ++p;
      c.place = c.place == kCode ? kString : kCode;
      return Byte::syntax;
    case '@':
      *w++ = b;
      ++p;
      c.place = c.place == kCode ? kComment : kCode;
      return Byte::syntax;
    case '$': {
      const int prev = p == c.last_end ? c.last_char : p[-1];
      *w++ = b;
      ++p;
      if (prev == 'C') {
        c.count = kCountBlanks;
        c.place = kCount;
      }
      return Byte::syntax;
    }
    case '\r':
    case '\n':
      return line_end_byte(pl, c, p, end, w);
    default:
      if (kEscapes && b == '\\') return escape_byte(pl, c, p, end, w);
      if (kFromUtf8 && b >= 128) return utf8_byte(pl, c, p, end, w);
      w = put_text(w, pl.emit[b]);
      ++p;
      return Byte::counts;
  }
}

// A plain run and the byte that ends it. Returns false where the single
// calls must go on.
template <bool kEscapes, bool kFromUtf8>
inline bool general_step(const Plan& pl, Cursor& c, const unsigned char*& p, const unsigned char* end,
                         unsigned char*& w, const unsigned char* wend) {
  std::size_t len = static_cast<std::size_t>(end - p);
  const bool in_run = c.place == kRun && c.run > 0;
  if (in_run && static_cast<std::size_t>(c.run) < len) len = static_cast<std::size_t>(c.run);
  const std::size_t room = static_cast<std::size_t>(wend - w) - kStepSlack;
  if (len > room) len = room;
  std::size_t n = copy_plain(pl, c.place, p, len, static_cast<std::size_t>(end - p), w);
  // In UTF-8 form an "x" and the combining macron behind it are one
  // character: an "x" before a byte from 128 up, or where the run is cut,
  // goes to the single calls.
  const bool x_joins = kFromUtf8 && n > 0 && p[n - 1] == 'x' && (n == len || p[n] >= 128);
  if (x_joins) --n;
  p += n;
  w += n;
  if (in_run) {
    // The run's end makes len.
    c.run -= static_cast<std::int32_t>(n);
    if (c.run == 0) c.place = kCode;
  }
  if (x_joins) return false;
  if (n == len) return true;
  const Byte did = general_byte<kEscapes, kFromUtf8>(pl, c, p, end, w);
  // A character of a counted string's run.
  if (did == Byte::counts && c.place == kRun && c.run > 0 && --c.run == 0) c.place = kCode;
  return did != Byte::stop;
}

// The cursor where both states agree on where the text stands; false when
// they do not (or stand where the loop does not go).
bool cursor_in(const Decoder& d, const Encoder& e, Cursor& c) {
  if (e.force_escape != 0 || d.count_state != e.count_state || d.run_left != e.run_left || d.in_string != e.in_string ||
      d.in_comment != e.in_comment || d.previous_char != e.previous_char) {
    return false;
  }
  c = Cursor{kCode, d.run_left, d.count_state, nullptr, d.previous_char, d.escaped, nullptr};
  const bool in_count = c.count != kNoCount;
  const bool elsewhere = c.run != 0 || d.in_string || d.in_comment;
  if (in_count) {
    // The count as far as digits make it.
    c.place = kCount;
    return (c.count == kCountBlanks || c.count >= 0) && !elsewhere;
  }
  if (d.in_string) {
    c.place = kString;
    return !d.in_comment && c.run == 0;
  }
  if (d.in_comment) {
    c.place = kComment;
    return c.run == 0;
  }
  c.place = c.run != 0 ? kRun : kCode;
  return true;
}

// Both states as the single calls leave them with the read position at p.
void cursor_out(const Cursor& c, const unsigned char* p, Decoder& d, Encoder& e) {
  const int prev = p == c.last_end ? c.last_char : p[-1];
  d.count_state = e.count_state = c.place == kCount ? c.count : kNoCount;
  d.run_left = e.run_left = c.place == kRun ? c.run : 0;
  d.in_string = e.in_string = c.place == kString;
  d.in_comment = e.in_comment = c.place == kComment;
  d.previous_char = e.previous_char = prev;
  d.escaped = p == c.last_end && c.last_escaped;
}

// Handles what it can of the source's buffer and returns, with both states
// as the single calls would have left them, at the first character that
// needs those calls (or at once when the two sides disagree).
template <bool kEscapes, int kClasses>
void run_fast(Decoder& d, Encoder& e, Stream& src, Stream& out, const Plan& pl) {
  Cursor c{};
  if (&src == &out || !cursor_in(d, e, c)) return;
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
  c.last_end = p0;

  const unsigned char* p = p0;
  const unsigned char* const end = p0 + avail;
  unsigned char* o = obase;
  unsigned char* const oend = stream_write_end(out);
  // The block step stopped at a byte it leaves to the general step.
  bool general_next = false;
  bool on = true;
  Batch batch;
  // Near the end of the output buffer a step writes here first, so that
  // the buffer still goes out whole, as from single puts.
  unsigned char stage[kStepRoom];

  while (on && p != end) {
    const bool staged = static_cast<std::size_t>(oend - o) < kStepRoom;
    unsigned char* w = staged ? stage : o;
    unsigned char* const wend = staged ? stage + kStepRoom : oend;
    if (c.place <= kRun && !general_next && end - (p - batch.skip) >= kBlockReach) {
      general_next = !block_step<kEscapes, kClasses>(batch, p, end, pl, c, w, wend);
    } else if (c.place == kCount) {
      drop(batch);
      on = count_step(c, p, end, w, wend);
    } else {
      drop(batch);
      general_next = false;
      on = general_step<kEscapes, classes_from_utf8(kClasses)>(pl, c, p, end, w, wend);
    }
    if (!staged) {
      o = w;
      continue;
    }
    stream_commit(out, static_cast<std::size_t>(o - obase));
    stream_write(out, stage, static_cast<std::size_t>(w - stage));
    obase = o = stream_reserve(out, 1);
    if (o == nullptr) return;
  }

  stream_consume(src, static_cast<std::size_t>(p - p0));
  stream_commit(out, static_cast<std::size_t>(o - obase));
  cursor_out(c, p, d, e);
  d.resume_position = stream_tell(src);
}

using FastLoop = void (*)(Decoder&, Encoder&, Stream&, Stream&, const Plan&);

template <int... kClasses>
FastLoop fast_loop_in(bool escapes, int classes, std::integer_sequence<int, kClasses...> /*targets*/) {
  constexpr FastLoop kLoops[2][kClassTargets] = {{run_fast<false, kClasses>...}, {run_fast<true, kClasses>...}};
  return kLoops[escapes ? 1 : 0][classes];
}

// One loop per pair of the source's escaping and the target of the block
// classes, which says the target mode and the forms.
FastLoop fast_loop_for(bool escapes, int classes) {
  return fast_loop_in(escapes, classes, std::make_integer_sequence<int, kClassTargets>{});
}

}  // namespace

namespace {

// The plan and the fast loop of a pair of modes (none for a mode out of
// range).
FastLoop prepare(Plan& plan, TranslationMode from, TranslationMode to, Sides sides, BlockLanes lanes) {
  if (!is_mode(from) || !is_mode(to)) return nullptr;
  make_plan(plan, from, to, sides);
  plan.classify = block_classifier(lanes, plan.escapes, plan.classes_for);
#if KESTREL_AVX2
  plan.vector_texts = lanes == BlockLanes::avx512 && has_vector_texts();
#endif
#ifndef NDEBUG
  // Once per pair of modes and process: the blocks' masks and the
  // vectors class as the tables do.
  static bool checked[kModeCount][kClassTargets];
  if (!checked[from][plan.classes_for]) {
    assert(blocks_match_tables(plan));
#if KESTREL_X86
    assert(vectors_match_tables(plan));
#endif
    checked[from][plan.classes_for] = true;
  }
#endif
  return fast_loop_for(plan.escapes, plan.classes_for);
}

}  // namespace

void transcode(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
               BlockLanes lanes) {
  Plan plan;
  const FastLoop fast = prepare(plan, from, to, Sides::calculator, lanes);
  int state = 0;
  for (;;) {
    if (fast != nullptr) fast(d, e, src, out, plan);
    const int ch = decode_char(d, src, from, state);
    if (ch < 0) break;
    encode_char(e, ch, out, to);
  }
}

int transcode_from_utf8(Decoder& d, Encoder& e, Stream& src, Stream& out, TranslationMode from, TranslationMode to,
                        BlockLanes lanes) {
  Plan plan;
  const FastLoop fast = prepare(plan, from, to, Sides::from_utf8, lanes);
  int state = 0;
  for (;;) {
    if (fast != nullptr) fast(d, e, src, out, plan);
    const int ch = decode_char(d, src, from, state, CharForm::utf8);
    if (ch == kInvalidSequence) return kInvalidSequence;
    if (ch < 0) break;
    encode_char(e, ch, out, to);
  }
  return 0;
}

void transcode_to_utf8(Decoder& d, Stream& src, Stream& out, TranslationMode from, BlockLanes lanes) {
  Plan plan;
  const FastLoop fast = prepare(plan, from, 0, Sides::into_utf8, lanes);
  // The loop keeps the encoder's syntax state beside the decoder's; here no
  // encoder writes, so one of its own follows the decoder's.
  Encoder e;
  int state = 0;
  for (;;) {
    if (fast != nullptr) {
      e.count_state = d.count_state;
      e.run_left = d.run_left;
      e.in_string = d.in_string;
      e.in_comment = d.in_comment;
      e.previous_char = d.previous_char;
      e.force_escape = 0;
      fast(d, e, src, out, plan);
    }
    const int ch = decode_char(d, src, from, state);
    if (ch < 0) break;
    put_utf8_char(out, ch);
  }
}

}  // namespace kestrel
