// The wide classifiers against the byte-at-a-time one. The fast loop only
// asserts their agreement, which a release build leaves out: this holds it
// in every build, for each source kind and target and every byte value at
// every place of a block.
#include "codec/block_classify.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kestrel {
namespace {

// Bytes the classes name for some target, and plain text.
constexpr std::array<unsigned char, 14> kNamed = {'a',  ' ',  '\\', '"',  '@',  '\r', '\n',
                                                  0x00, 0x7F, 0x80, 0xC3, 0xFF, 'x',  0xCC};
// What a lone byte stands among: plain text, and bytes that pair with it.
constexpr std::array<unsigned char, 6> kBackgrounds = {'a', '\\', '\r', 0x80, 'x', 0xCC};

TEST(BlockClassifiers, AgreeForEveryByteAtEveryPlace) {
  for (const bool escapes : {false, true}) {
    for (int to = 0; to < kClassTargets; ++to) {
      SCOPED_TRACE("escapes " + std::to_string(escapes) + ", to " + std::to_string(to));
      for (const unsigned char background : kBackgrounds) {
        // The byte behind the block is read too.
        std::array<unsigned char, kBlock + 1> block{};
        for (int ch = 0; ch < 256; ++ch) {
          for (std::size_t at = 0; at < block.size(); ++at) {
            block.fill(background);
            block[at] = static_cast<unsigned char>(ch);
            ASSERT_TRUE(block_classifiers_agree(escapes, to, block.data(), 1))
                << "byte " << ch << " at " << at << " among " << int{background};
          }
        }
      }
    }
  }
}

TEST(BlockClassifiers, AgreeOnMixedBlocks) {
  std::uint64_t s = 12345;
  std::array<unsigned char, 16 * kBlock + 1> blocks{};
  for (int round = 0; round < 200; ++round) {
    for (unsigned char& b : blocks) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      // Mostly the bytes the classes name, so runs of them meet.
      const auto pick = static_cast<std::size_t>(s >> 59);
      b = pick < kNamed.size() ? kNamed[pick] : static_cast<unsigned char>(s >> 40);
    }
    for (const bool escapes : {false, true}) {
      for (int to = 0; to < kClassTargets; ++to)
        ASSERT_TRUE(block_classifiers_agree(escapes, to, blocks.data(), 16))
            << "round " << round << ", escapes " << escapes << ", to " << to;
    }
  }
}

}  // namespace
}  // namespace kestrel
