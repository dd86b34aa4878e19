// The loop's bit functions for a block, case by case: the masks below and
// from a byte, the parity of quotes, where escapes begin in a row of
// backslashes, and where each byte of a block stands.
#include "codec/block_bits.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::fast {
namespace {

TEST(BlockBits, BelowAndFrom) {
  const struct {
    int i;
    Bits below, from;
  } cases[] = {
      {0, 0, kAllBits},
      {1, 1, kAllBits - 1},
      {63, kAllBits >> 1, Bits{1} << 63},
      {64, kAllBits, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(below(c.i), c.below);
    EXPECT_EQ(from(c.i), c.from);
  }
}

TEST(BlockBits, PrefixXorIsTheParityAtOrBelow) {
  const struct {
    Bits x, odd;
  } cases[] = {
      {0, 0}, {0b1, kAllBits}, {0b1001, 0b0111}, {Bits{1} << 63, Bits{1} << 63}, {kAllBits, 0x5555555555555555u},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_xor(c.x), c.odd) << c.x;
}

// In a row of backslashes every other one begins an escape, from the
// row's first: a pair stands for one backslash.
TEST(BlockBits, EscapesBeginAtEveryOtherBackslashOfARow) {
  const struct {
    Bits backslashes, starts;
  } cases[] = {
      {0b1, 0b1},
      {0b11, 0b1},
      {0b111, 0b101},
      {0b110, 0b10},
      {0b1110, 0b1010},
      {0b11011, 0b1001},
      {0b1011, 0b1001},
      {0b1111, 0b0101},
      {Bits{3} << 62, Bits{1} << 62},
      {Bits{1} << 63, Bits{1} << 63},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_starts(c.backslashes), c.starts) << c.backslashes;
}

// The masks of a block holding `text`, padded with plain bytes.
BlockMasks masks_of(const std::string& text) {
  BlockMasks m;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Bits b = bit(static_cast<int>(i));
    if (text[i] == '"') m.quote |= b;
    if (text[i] == '@') m.at |= b;
    if (text[i] == '\r') m.cr |= b;
    if (text[i] == '\n') m.lf |= b;
  }
  return m;
}

// A mask's first n bits as a picture: `c` where set, "." where not.
std::string picture(Bits m, std::size_t n, char c) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += ((m >> i) & 1) != 0 ? c : '.';
  return s;
}

// Where each byte stands before it is read: a quote opens a string in
// code and closes it there, an "@" in code opens a comment that the next
// "@", CR or LF ends.
TEST(BlockBits, LayOutPlacesEveryByte) {
  const struct {
    const char* what;
    int place, pos;
    std::string text, in_string, in_comment;
    int end_place;
  } cases[] = {
      {"a string in code", kCode, 0, "a\"bc\"d", "..sss.", "......", kCode},
      {"a string open from before", kString, 0, "ab\"c", "sss.", "....", kCode},
      {"a string open behind the block", kCode, 0, "x\"yz", "..ss", "....", kString},
      {"a comment in code", kCode, 0, "a@bc@d", "......", "..ccc.", kCode},
      {"a quote in a comment, then a string", kCode, 0, "@a\"b\nc\"", ".......", ".cccc..", kString},
      {"a comment open from before ends at CR", kComment, 0, "ab\rc\"d", ".....s", "ccc...", kString},
      {"an \"@\" in a string", kCode, 0, "\"a@b\"c", ".ssss.", "......", kCode},
      {"from pos on", kCode, 3, "\"a\"bc\"d", "......s", ".......", kString},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout lay = lay_out(masks_of(c.text), c.place, c.pos);
    EXPECT_EQ(picture(lay.in_string, c.text.size(), 's'), c.in_string);
    EXPECT_EQ(picture(lay.in_comment, c.text.size(), 'c'), c.in_comment);
    EXPECT_EQ(lay.end_place, c.end_place);
    EXPECT_EQ(place_before(lay, kBlock), c.end_place);
  }
}

// A whole block is placed as the walk from its first byte places it, on
// blocks dense in quotes, "@" and line ends, from every place.
TEST(BlockBits, WholeBlocksAreLaidOutAsTheWalkLaysThemOut) {
  std::uint64_t seed = 88172645463325252u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Each kind at about one byte in 4, 8 or 16, or not at all.
  const auto sparse = [&next](int k) {
    return k == 0 ? 0 : next() & next() & (k > 1 ? next() : kAllBits) & (k > 2 ? next() : kAllBits);
  };
  for (int n = 0; n < 20000; ++n) {
    BlockMasks m;
    m.quote = sparse(n % 4);
    m.at = sparse(n / 4 % 4);
    m.cr = sparse(n / 16 % 4);
    m.lf = sparse(n / 64 % 4) & ~m.cr;
    m.quote &= ~(m.cr | m.lf);
    m.at &= ~(m.quote | m.cr | m.lf);
    for (int place : {kCode, kString, kComment}) {
      SCOPED_TRACE(testing::Message() << "quotes " << m.quote << " at " << m.at << " cr " << m.cr << " lf " << m.lf
                                      << " place " << place);
      const Layout walked = lay_out(m, place, 0);
      const Layout closed = lay_out_block(m, place);
      EXPECT_EQ(closed.in_string, walked.in_string);
      EXPECT_EQ(closed.in_comment, walked.in_comment);
      EXPECT_EQ(closed.end_place, walked.end_place);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kestrel::fast
