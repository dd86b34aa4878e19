// The bit functions of the re-translation loop's blocks (codec/transcode.cc):
// from the masks of a block's 64 bytes (codec/block_classify.h), where each
// byte stands, and where the escapes in a row of backslashes begin. Without
// branches: they stand in the loop's paths. Their cases are in
// tests/codec/block_bits_test.cc.
#pragma once

#include <bit>

#include "codec/block_classify.h"

namespace kestrel::fast {

// Where a byte stands: in code, a quoted string, a comment, a counted
// string's run, or the count of a counted string.
enum Place : int { kCode = 0, kString = 1, kComment, kRun, kCount };

constexpr Bits kAllBits = ~Bits{0};

constexpr Bits bit(int i) { return Bits{1} << i; }
// The bytes below i, and those from i on; i may be 64 (and below(i) more).
constexpr Bits below(int i) { return (bit(i & (kBlock - 1)) - 1) | (Bits{0} - static_cast<Bits>(i >= kBlock)); }
constexpr Bits from(int i) { return (kAllBits << (i & (kBlock - 1))) & (Bits{0} - static_cast<Bits>(i < kBlock)); }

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

constexpr Layout lay_out(const BlockMasks& m, int place, int pos) {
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

// The same for a whole block, in closed forms for the common blocks: with
// quotes and no "@" the strings are the parity of the quotes; without
// quotes only the line ends and the "@"s behind the last of them matter.
// Other blocks are walked from comment to comment.
constexpr Layout lay_out_block(const BlockMasks& m, int place) {
  if (place != kComment && m.at == 0) {
    const Bits odd = prefix_xor(m.quote);
    const Bits open = Bits{0} - static_cast<Bits>(place == kString);
    return {(odd ^ m.quote) ^ open, 0, place ^ static_cast<int>(odd >> (kBlock - 1))};
  }
  if (m.quote == 0 && place == kString) return {kAllBits, 0, kString};  // an "@" in a string opens nothing
  return lay_out(m, place, 0);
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

constexpr int place_before(const Layout& lay, int i) {
  if (i >= kBlock) return lay.end_place;
  if ((lay.in_comment >> i) & 1) return kComment;
  return ((lay.in_string >> i) & 1) ? kString : kCode;
}

}  // namespace kestrel::fast
