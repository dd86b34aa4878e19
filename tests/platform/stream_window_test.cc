// The stream's block writes and its direct buffer access: writing many
// bytes at once is writing them one by one; the read window and the
// reserved write room are the buffer itself, with the same positions,
// switches between reading and writing and failures as single bytes.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 253) & 0xFF);
  return s;
}

// Blocks of every size around the buffer's, after every fill of the
// buffer around full, give the bytes and position of single puts.
TEST(StreamWrite, BlocksAreSinglePuts) {
  ScopedTempDir dir;
  const std::size_t b = kStreamWriteSize;
  for (const std::size_t before : {std::size_t{0}, std::size_t{1}, b - 1, b, b + 7}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, b - before % b, b - 1, b, b + 1, 3 * b + 5}) {
      SCOPED_TRACE(testing::Message() << before << " bytes, then a block of " << n);
      const std::string head = pattern(before, 1);
      const std::string block = pattern(n, 2);
      Stream s;
      ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
      for (char c : head) stream_put(s, static_cast<unsigned char>(c));
      stream_write(s, block.data(), block.size());
      EXPECT_EQ(stream_tell(s), static_cast<std::int64_t>(before + n));
      stream_put(s, 'Z');
      EXPECT_EQ(stream_close(s), 0);
      EXPECT_EQ(read_file(dir.file("f")), head + block + "Z");
    }
  }
}

TEST(StreamWrite, LargeBlockIntoAnEmptyBufferIsOneWrite) {
  ScopedTempDir dir;
  const std::string block = pattern(4 * kStreamWriteSize, 3);
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
  {
    ScopedFault f(Call::write, 0, 0);  // count only
    stream_write(s, block.data(), block.size());
    EXPECT_EQ(fault_calls(), 1);
  }
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(read_file(dir.file("f")), block);
}

// However the bytes come, single or in pieces of any size, they leave in
// whole buffers: the fewest writes, each at a multiple of the buffer's size.
TEST(StreamWrite, LeavesInWholeBuffers) {
  ScopedTempDir dir;
  const std::string text = pattern(3 * kStreamWriteSize + 5, 6);
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
  {
    ScopedFault f(Call::write, 0, 0);  // count only
    std::size_t at = 0;
    for (std::size_t round = 0; at < text.size(); ++round) {
      const std::size_t n = std::min(text.size() - at, std::size_t{1} + round % 3 * 35000);
      if (n == 1) {
        stream_put(s, static_cast<unsigned char>(text[at]));
      } else {
        stream_write(s, text.data() + at, n);
      }
      at += n;
    }
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(fault_calls(), 4);
  }
  EXPECT_EQ(read_file(dir.file("f")), text);
}

TEST(StreamWrite, SwitchesFromReadingAndFailsLikePuts) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "abcdef");
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::update), StreamOpen::opened);
    EXPECT_EQ(stream_get(s), 'a');
    EXPECT_EQ(stream_get(s), 'b');
    stream_write(s, "XY", 2);  // where reading stopped
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(read_file(dir.file("f")), "abXYef");
  }
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
    stream_write(s, "", 0);
    EXPECT_FALSE(s.failed) << "nothing written, nothing failed";
    stream_write(s, "x", 1);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.err, EBADF);
    stream_close(s);
  }
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("g").c_str(), OpenMode::write), StreamOpen::opened);
    const std::string block = pattern(3 * kStreamWriteSize, 4);
    ScopedFault f(Call::write, 1, ENOSPC);
    stream_write(s, block.data(), block.size());
    EXPECT_NE(stream_close(s), 0);
    EXPECT_EQ(s.err, ENOSPC);
  }
}

TEST(StreamReadWindow, IsTheBufferAheadOfTheReadPosition) {
  ScopedTempDir dir;
  const std::string data = pattern(kStreamBufferSize + 100, 5);
  write_file(dir.file("f"), data);
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
  const unsigned char* p = nullptr;
  EXPECT_EQ(stream_read_window(s, &p), 0u) << "nothing read yet";
  EXPECT_EQ(stream_get(s), static_cast<unsigned char>(data[0]));
  std::size_t n = stream_read_window(s, &p);
  ASSERT_EQ(n, kStreamBufferSize - 1);
  EXPECT_EQ(std::memcmp(p, data.data() + 1, n), 0);
  stream_consume(s, n - 2);
  EXPECT_EQ(stream_tell(s), static_cast<std::int64_t>(n - 1));
  EXPECT_EQ(stream_get(s), static_cast<unsigned char>(data[n - 1]));
  stream_consume(s, 1);
  // The refill keeps a few bytes behind; the window starts at the read position.
  EXPECT_EQ(stream_get(s), static_cast<unsigned char>(data[n + 1]));
  n = stream_read_window(s, &p);
  ASSERT_EQ(n, 99u);
  EXPECT_EQ(std::memcmp(p, data.data() + kStreamBufferSize + 1, n), 0);
  EXPECT_EQ(std::memcmp(p - 3, data.data() + kStreamBufferSize - 2, 3), 0);
  stream_consume(s, n);
  EXPECT_EQ(stream_get(s), -1);
  EXPECT_EQ(stream_tell(s), static_cast<std::int64_t>(data.size()));
  stream_close(s);
}

TEST(StreamReserve, WritesThroughTheBuffer) {
  ScopedTempDir dir;
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
  std::string expected;
  // Fill the buffer to a few bytes short of full, then ask for more room
  // than is left: the buffer goes out first.
  for (const std::size_t n : {std::size_t{10}, kStreamWriteSize - 20, std::size_t{30}, kStreamWriteSize}) {
    unsigned char* w = stream_reserve(s, n);
    ASSERT_NE(w, nullptr);
    ASSERT_GE(static_cast<std::size_t>(stream_write_end(s) - w), n);
    const std::string piece = pattern(n, static_cast<unsigned>(n));
    std::memcpy(w, piece.data(), n);
    stream_commit(s, n);
    expected += piece;
    EXPECT_EQ(stream_tell(s), static_cast<std::int64_t>(expected.size()));
  }
  stream_put(s, '!');
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(read_file(dir.file("f")), expected + "!");
}

TEST(StreamReserve, SwitchesFromReadingAndRefusesWhatPutsRefuse) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "abcdef");
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::update), StreamOpen::opened);
    EXPECT_EQ(stream_get(s), 'a');
    unsigned char* w = stream_reserve(s, 2);
    ASSERT_NE(w, nullptr);
    std::memcpy(w, "XY", 2);
    stream_commit(s, 2);
    EXPECT_EQ(stream_tell(s), 3);
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(read_file(dir.file("f")), "aXYdef");
  }
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
    EXPECT_EQ(stream_reserve(s, kStreamWriteSize + 1), nullptr);
    EXPECT_FALSE(s.failed) << "too much room asked for is no failure of the stream";
    EXPECT_EQ(stream_close(s), 0);
  }
  {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
    EXPECT_EQ(stream_reserve(s, 1), nullptr);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.err, EBADF);
    stream_close(s);
  }
}

}  // namespace
}  // namespace kestrel::test
