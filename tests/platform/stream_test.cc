// The byte stream: buffered reading and writing, cheap seeks inside the
// buffer, switching between reading and writing, sticky failures.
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

// The quotient term shifts the values a little every 251 bytes. Without it the sequence would
// repeat every 256 bytes, and data taken from the wrong buffer could still compare equal. For
// example, index 0 gives 0, while index 256 gives 1792 + 1, which is 1 after the mask.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(Stream, ReadsEveryByteAcrossBufferBoundaries) {
  ScopedTempDir dir;
  // The 17 extra bytes make the last refill a short one, so the end is met inside a buffer and not
  // at its edge.
  std::string data = pattern(3 * kStreamBufferSize + 17);
  write_file(dir.file("f"), data);
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
  std::string got;
  // The result stays an int until it is tested. A byte 0xFF comes back as 255, which differs from
  // the -1 at the end, and the pattern contains such bytes.
  for (int c; (c = stream_get(s)) >= 0;) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, data);
  EXPECT_TRUE(s.at_eof);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(stream_tell(s), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(stream_close(s), 0);
}

// Whether a byte from 128 up came in by a refill, wherever it stood.
TEST(Stream, TellsWhetherAByteFrom128UpWasRead) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    // A std::string carries its own length, which the last case needs: its eight bytes start with
    // seven zeros, and a plain C string would end at the first.
    std::string data;
    bool high;
  } cases[] = {
      {"ASCII over three buffers", std::string(3 * kStreamBufferSize + 5, 'a'), false},
      // Built by append: g++ 12 at -O3 warns falsely of overlapping copies in string + string.
      {"the last byte, in the third buffer", std::string(2 * kStreamBufferSize + 3, '\x7f').append("\x80"), true},
      {"the first byte", std::string("\xff").append(10, 'a'), true},
      {"one byte inside a long read", std::string(517, 'a').append("\x80").append(600, 'a'), true},
      {"the last of eight", "\0\0\0\0\0\0\0\x80"s, true},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("f"), c.data);
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
    // Opening alone leaves the flag clear, since no refill has brought in a byte yet.
    EXPECT_FALSE(s.high_read);
    // The stream must be drained to its end, because in some cases the only high byte arrives with
    // the last refill.
    while (stream_get(s) >= 0) {
    }
    EXPECT_EQ(s.high_read, c.high);
    EXPECT_EQ(stream_close(s), 0);
  }
}

TEST(Stream, ShortLookBackAcrossARefillStaysInTheBuffer) {
  ScopedTempDir dir;
  std::string data = pattern(2 * kStreamBufferSize);
  write_file(dir.file("f"), data);
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
  // Read to just past the first buffer, then step back a few bytes.
  for (std::size_t i = 0; i < kStreamBufferSize + 2; ++i) stream_get(s);
  // The position is now kStreamBufferSize + 2, so this target lies five bytes back, three of them
  // before the refill boundary. It can be served without the system only if the refill kept the
  // tail of the previous buffer.
  std::int64_t back = static_cast<std::int64_t>(kStreamBufferSize) - 3;
  {
    // The scope covers only the short seek and its read, so the refills above and the far seek
    // below are not counted.
    ScopedFault f(Call::any, 0, 0);  // count calls only
    ASSERT_EQ(stream_seek(s, back), 0);
    EXPECT_EQ(stream_get(s), static_cast<unsigned char>(data[static_cast<std::size_t>(back)]));
    EXPECT_EQ(fault_calls(), 0) << "a look-back inside the buffer reached the system";
  }
  // A far seek and a read from there.
  ASSERT_EQ(stream_seek(s, 5), 0);
  EXPECT_EQ(stream_get(s), static_cast<unsigned char>(data[5]));
  EXPECT_EQ(stream_tell(s), 6);
  stream_close(s);
}

// The seven bytes become eight: XY goes over the final 0x1a and one byte past it, and Q replaces
// c. Each change of direction has to carry the logical position over, not the place the buffer had
// reached in the file.
TEST(Stream, UpdateModeReadsWritesAndSeeks) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "abcdef\x1a");
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::update), StreamOpen::opened);
  ASSERT_EQ(stream_seek_end(s, -1), StreamSeek::moved);
  EXPECT_EQ(stream_get(s), 0x1a);
  // Reading the last byte moved the position to 7. Seeking back to 6 makes the write replace that
  // byte instead of following it.
  ASSERT_EQ(stream_seek_end(s, -1), StreamSeek::moved);
  stream_write(s, "XY", 2);
  EXPECT_EQ(stream_tell(s), 8);
  ASSERT_EQ(stream_seek(s, 1), 0);
  EXPECT_EQ(stream_get(s), 'b');
  stream_put(s, 'Q');  // writing right where reading stopped
  // The end is asked for while Q may still be only in the buffer. The seek must neither lose that
  // byte nor miscount the size.
  ASSERT_EQ(stream_seek_end(s, 0), StreamSeek::moved);
  EXPECT_EQ(stream_tell(s), 8);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(read_file(dir.file("f")), "abQdefXY");
}

TEST(Stream, LineReadStopsAfterLineFeedAndKeepsZeroBytes) {
  ScopedTempDir dir;
  // The explicit length of 8 keeps the zero byte and what follows it from being cut off.
  write_file(dir.file("f"), std::string("a\0b\nrest", 8));
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
  char buf[256];
  // The returned count is the only reliable length here, since the zero byte inside the line looks
  // like a terminator.
  EXPECT_EQ(stream_read_line(s, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("a\0b\n", 4));
  EXPECT_EQ(stream_read_line(s, buf, 3), 2u);  // a piece of size - 1 bytes
  EXPECT_EQ(std::string(buf), "re");
  EXPECT_EQ(stream_read_line(s, buf, sizeof buf), 2u);
  EXPECT_EQ(stream_read_line(s, buf, sizeof buf), 0u);
  stream_close(s);
}

// Lines are taken from the buffer in runs: pieces must come out the same as
// byte by byte wherever a line end, a piece limit or a refill falls.
TEST(Stream, LinePiecesMatchByteReadsAcrossRefills) {
  ScopedTempDir dir;
  std::string text;
  // The first lengths put line feeds right at the refill boundary. The second line's feed is byte
  // kStreamBufferSize - 1, and the empty third line's feed is byte kStreamBufferSize. The fifth
  // line is longer than a whole buffer.
  for (std::size_t len : {kStreamBufferSize - 3, std::size_t{1}, std::size_t{0}, std::size_t{300},
                          kStreamBufferSize + 5, std::size_t{17}}) {
    text.append(len, 'x');
    text += '\n';
  }
  text += "no line end";
  write_file(dir.file("f"), text);
  // Size 2 leaves room for one byte and the terminator, so each piece is a single byte. The
  // largest size takes even the longest line, kStreamBufferSize + 6 bytes with its feed, in one
  // piece.
  for (std::size_t size : {std::size_t{2}, std::size_t{7}, std::size_t{256}, kStreamBufferSize + 100}) {
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::read), StreamOpen::opened);
    // The filler is not zero, so a terminator found after the piece must have been written by the
    // call.
    std::string buf(size, '?');
    std::string joined;
    std::size_t at = 0;
    // The offset advances after the body, so inside the loop it is still the start of the current
    // piece in the text.
    for (std::size_t n; (n = stream_read_line(s, buf.data(), size)) > 0; at += n) {
      // A piece ends at its line feed, at size - 1 bytes, or at the end.
      const std::size_t lf = text.find('\n', at);
      const std::size_t expect = std::min({lf == std::string::npos ? text.size() - at : lf + 1 - at, size - 1});
      ASSERT_EQ(n, expect) << "piece at " << at << " with size " << size;
      EXPECT_EQ(buf[n], '\0');
      joined.append(buf.data(), n);
    }
    EXPECT_EQ(joined, text) << "size " << size;
    EXPECT_FALSE(s.failed);
    stream_close(s);
  }
}

// An update stream that was just written reads its line through the refill.
TEST(Stream, LineReadAfterWritingGoesOnWhereWritingStopped) {
  ScopedTempDir dir;
  write_file(dir.file("f"), "ab\ncd\nef\n");
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::update), StreamOpen::opened);
  // This byte may still be waiting in the buffer when the line read begins. It must reach the
  // file, and reading must resume at offset 1, so the first line comes back without its a.
  stream_put(s, 'A');
  char buf[16];
  EXPECT_EQ(stream_read_line(s, buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf), "b\n");
  EXPECT_EQ(stream_read_line(s, buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf), "cd\n");
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(read_file(dir.file("f")), "Ab\ncd\nef\n");
}

TEST(Stream, WriteOnlyStreamReadsAsEndOfFileWithoutFailing) {
  ScopedTempDir dir;
  Stream s;
  ASSERT_EQ(stream_open(s, dir.file("f").c_str(), OpenMode::write), StreamOpen::opened);
  EXPECT_EQ(stream_get(s), -1);
  EXPECT_FALSE(s.failed);
  // The refused seek does not mark the stream as failed: the write after it works and the close
  // still returns 0.
  EXPECT_EQ(stream_seek_end(s, -1), StreamSeek::failed);  // empty: no byte before the end
  stream_write(s, "x", 1);
  EXPECT_EQ(stream_close(s), 0);
}

TEST(Stream, FailuresAreStickyAndReported) {
  struct Case {
    const char* what;
    Call call;
    int error;
    bool reading;
  } cases[] = {
      {"write fails at flush", Call::write, ENOSPC, false},
      {"close fails", Call::close, EIO, false},
      {"read fails", Call::read, EIO, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("f"), "data");
    Stream s;
    ASSERT_EQ(stream_open(s, dir.file("f").c_str(), c.reading ? OpenMode::read : OpenMode::write), StreamOpen::opened);
    // The fault is set after the open, so opening is not hit, and it makes the first matching call
    // fail. Being declared last, it is also lifted before the temporary directory is removed.
    ScopedFault f(c.call, 1, c.error);
    if (c.reading) {
      EXPECT_EQ(stream_get(s), -1);
      EXPECT_TRUE(s.failed);
      // A failed read and the end both return -1, so these two flags are what tells them apart.
      EXPECT_FALSE(s.at_eof);
    } else {
      stream_write(s, "hello", 5);
    }
    // In the read case the close call itself succeeds, yet the earlier failure must still come out
    // as a nonzero result, with its error kept.
    EXPECT_NE(stream_close(s), 0);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.err, c.error);
  }
}

// The same steps on a stream over a file and on one over the same bytes in
// memory give the same results, the same failures and the same bytes at the
// end, across buffer refills, mode switches, seeks and holes.
struct MemoryCase {
  const char* what;
  std::string bytes;  // what the file holds at first
  OpenMode mode;
  // A plain function pointer takes only lambdas without captures, so all that a case observes must
  // go through the log.
  void (*steps)(Stream& s, std::string& log);
};

// The space keeps neighbouring numbers apart; otherwise 1 then 23 would look the same as 12 then
// 3.
void note(std::string& log, long long v) { log += std::to_string(v) + " "; }
void note(std::string& log, StreamSeek r) { note(log, r == StreamSeek::moved ? 0 : -1); }

void read_to_end(Stream& s, std::string& log) {
  for (int c; (c = stream_get(s)) >= 0;) log.push_back(static_cast<char>(c));
  note(log, stream_tell(s));
}

TEST(Stream, InMemoryAsOnAFile) {
  const std::string big = pattern(2 * kStreamBufferSize + 5);
  const MemoryCase cases[] = {
      {"read across refills", big, OpenMode::read, read_to_end},
      {"look back after a refill, then a far seek", big, OpenMode::read,
       [](Stream& s, std::string& log) {
         for (std::size_t i = 0; i < kStreamBufferSize + 2; ++i) stream_get(s);
         note(log, stream_seek(s, static_cast<std::int64_t>(kStreamBufferSize) - 3));
         note(log, stream_get(s));
         note(log, stream_seek(s, 7));
         note(log, stream_get(s));
       }},
      {"seek from the end", "abcdef", OpenMode::read,
       [](Stream& s, std::string& log) {
         note(log, stream_seek_end(s, -2));
         read_to_end(s, log);
         // Seven bytes before the end of a six-byte file would be before its start, so this seek
         // is refused. The next one shows that the stream remains usable.
         note(log, stream_seek_end(s, -7));
         note(log, stream_seek_end(s, 0));
         note(log, stream_get(s));
       }},
      {"line pieces", "ab\ncd\0ef\n" + std::string(300, 'x') + "\nend", OpenMode::read,
       [](Stream& s, std::string& log) {
         char line[256];
         // The bar records where each piece ended, so two streams that split the same text
         // differently give different logs.
         for (std::size_t n; (n = stream_read_line(s, line, sizeof line)) > 0;) log += std::string(line, n) + "|";
       }},
      {"update: read, write over, read on", "0123456789", OpenMode::update,
       [](Stream& s, std::string& log) {
         note(log, stream_get(s));
         note(log, stream_get(s));
         stream_write(s, "AB", 2);
         // No seek comes between writing and reading. The read goes on at offset 4 with 456789,
         // and the second pass from 0 then sees 01AB456789.
         read_to_end(s, log);
         note(log, stream_seek(s, 0));
         read_to_end(s, log);
       }},
      {"update: a seek past the end leaves a hole of zero bytes", "xy", OpenMode::update,
       [](Stream& s, std::string& log) {
         note(log, stream_seek(s, 5));
         stream_put(s, 'z');
         // The end must already count the new byte: the contents are now x, y, three zero bytes
         // and z, so this lands on offset 5 and reads z.
         note(log, stream_seek_end(s, -1));
         note(log, stream_get(s));
       }},
      {"update: appending over a last byte", "ab\x1a", OpenMode::update,
       [](Stream& s, std::string& log) {
         note(log, stream_seek_end(s, -1));
         note(log, stream_get(s));
         note(log, stream_seek(s, 2));
         stream_write(s, "cd", 2);
         note(log, stream_sync(s) == StreamSync::synced ? 0 : -1);
       }},
      {"write a block larger than the buffer, then bytes", "", OpenMode::write,
       [](Stream& s, std::string& log) {
         const std::string block = pattern(kStreamBufferSize + 3);
         stream_write(s, block.data(), block.size());
         unsigned char* room = stream_reserve(s, 4);
         std::memcpy(room, "wxyz", 4);
         // Bytes placed in the reserved room join the stream only through this commit, which moves
         // the position on by 4 to kStreamBufferSize + 7.
         stream_commit(s, 4);
         note(log, stream_tell(s));
         note(log, stream_get(s));
         note(log, s.failed);
       }},
      {"a read-only stream refuses writes, and the refusal sticks", "abc", OpenMode::read,
       [](Stream& s, std::string& log) {
         stream_put(s, 'x');
         note(log, s.failed);
         note(log, s.err);
         note(log, stream_get(s));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("f"), c.bytes);
    Stream on_file;
    ASSERT_EQ(stream_open(on_file, dir.file("f").c_str(), c.mode), StreamOpen::opened);
    std::string file_log;
    c.steps(on_file, file_log);
    // The file is closed before its bytes are compared, so everything still buffered has been
    // written out.
    const int file_closed = stream_close(on_file);

    MemoryFile memory{c.bytes};
    Stream in_memory;
    // The two flags stand for reading and writing, and update mode sets both.
    stream_open_memory(in_memory, memory, c.mode != OpenMode::write, c.mode != OpenMode::read);
    // Opening a file for writing empties it. The memory stream is given no mode that would do so,
    // and the test empties the bytes itself.
    if (c.mode == OpenMode::write) memory.bytes.clear();
    std::string memory_log;
    c.steps(in_memory, memory_log);
    // The close results are compared with each other and not with 0, since the refused write makes
    // both closes fail.
    EXPECT_EQ(stream_close(in_memory), file_closed);
    EXPECT_FALSE(stream_is_open(in_memory));

    EXPECT_EQ(memory_log, file_log);
    EXPECT_EQ(memory.bytes, read_file(dir.file("f")));
  }
}

TEST(Stream, FullDeviceIsAWriteFailure) {
  if (kFullDevice == nullptr) GTEST_SKIP() << "no full device";
  Stream s;
  ASSERT_EQ(stream_open(s, kFullDevice, OpenMode::write), StreamOpen::opened);
  stream_write(s, "x", 1);
  // A single byte can sit in the buffer without any error, so the full device is certain to show
  // only once closing has flushed it.
  EXPECT_NE(stream_close(s), 0);
  EXPECT_EQ(s.err, ENOSPC);
}

}  // namespace
}  // namespace kestrel::test
