// One byte stream over a file descriptor, or over bytes in memory, with its
// own buffer. Single bytes are read and written inline; tell and seek inside
// the buffer cost nothing, so the decoder's position checks and one-byte
// look-backs never reach the system. Errors are sticky: `failed` stays set
// and `err` keeps the errno. A stream in memory behaves as one on a file
// that holds the same bytes; only it never fails to read or write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

enum class OpenMode {
  read,          // "rb": an existing file, reading only; the open never waits (a
                 // FIFO put where a file was gives a descriptor at once, whose
                 // kind the caller checks)
  read_waiting,  // as read, for a FIFO or terminal meant to be read: the
                 // open waits for a writer, as any reader of a FIFO does
  write,         // "wb": created or emptied, writing only
  update,        // "r+b": an existing file, reading and writing, not emptied
};

// A refill reads at most this many bytes: the edge where a reader's window
// ends. A small read buffer stays in the processor's cache with the output.
inline constexpr std::size_t kStreamBufferSize = 64 * 1024;
// Bytes written go out in blocks of this size, at offsets that are
// multiples of it: fewer and larger writes cost the kernel less per byte.
// The buffer has this size, for reading and writing alike.
inline constexpr std::size_t kStreamWriteSize = 256 * 1024;
static_assert(kStreamWriteSize >= kStreamBufferSize);
// Bytes kept from the previous buffer on a refill, so that short look-backs
// (an escape sequence that turns out not to be one) stay inside the buffer.
inline constexpr std::size_t kStreamKeepBehind = 16;

// What a file would hold, for a stream in memory: read from, written into
// (growing as a file grows) and left there when the stream is closed.
struct MemoryFile {
  std::string bytes;
};

struct Stream {
  int fd = -1;
  MemoryFile* memory = nullptr;  // in place of the descriptor, for a stream in memory
  bool readable = false;
  bool writable = false;
  bool writing = false;      // the buffer holds bytes to be written
  bool at_eof = false;       // the last refill found the end of the file
  bool high_read = false;    // a refill since the stream was opened brought a byte from 128 up
  bool failed = false;       // a read, write, seek or close failed
  bool positional = false;   // read at fd_pos (pread): a caller's descriptor whose offset is left alone
  int err = 0;               // errno of the first failure
  std::int64_t base = 0;     // file offset of buf[0]
  std::int64_t fd_pos = -1;  // where the descriptor's own offset stands, -1 unknown
  std::uint32_t rpos = 0;    // next byte to read in buf
  std::uint32_t rlen = 0;    // valid bytes in buf while reading
  std::uint32_t wlen = 0;    // bytes waiting to be written while writing
  unsigned char buf[kStreamWriteSize];
};

// Failed: errno is set and the stream stays closed.
enum class StreamOpen { opened, failed };
[[nodiscard]] StreamOpen stream_open(Stream& s, const char* path, OpenMode mode);
// Takes over an open descriptor (used for temporary files).
void stream_attach(Stream& s, int fd, bool readable, bool writable);
// Opens `s` on `file`, at its start, as stream_open does on a file. The
// file must outlive the stream; nothing here goes to the system.
void stream_open_memory(Stream& s, MemoryFile& file, bool readable, bool writable);
bool stream_is_open(const Stream& s);

int stream_get_slow(Stream& s);
void stream_put_slow(Stream& s, unsigned char c);

// Next byte 0..255, or -1 at end of file, on a read error, or when the stream
// was not opened for reading (that last case is not a failure).
inline int stream_get(Stream& s) {
  if (s.rpos < s.rlen) return s.buf[s.rpos++];
  return stream_get_slow(s);
}

inline void stream_put(Stream& s, unsigned char c) {
  if (s.writing && s.wlen < kStreamWriteSize) {
    s.buf[s.wlen++] = c;
    return;
  }
  stream_put_slow(s, c);
}

// Writes n bytes as n stream_put calls would; a block of a buffer's size or
// more that finds the buffer empty goes to the file in one write.
void stream_write(Stream& s, const void* data, std::size_t n);

// Direct access to the buffer, for loops that handle many bytes at a time.
//
// The unread bytes already in the read buffer, from the read position on
// (none while the stream is writing); reading them through *p and then
// consuming them is the same as that many stream_get calls.
inline std::size_t stream_read_window(const Stream& s, const unsigned char** p) {
  *p = s.buf + s.rpos;
  return s.writing ? 0 : s.rlen - s.rpos;
}
inline void stream_consume(Stream& s, std::size_t n) { s.rpos += static_cast<std::uint32_t>(n); }

unsigned char* stream_reserve_slow(Stream& s, std::size_t n);

// Room for at least n bytes (n <= kStreamWriteSize) at the write position;
// the room runs up to stream_write_end. Flushes first when the buffer has
// less room, and turns a reading stream into a writing one where it stands,
// as stream_put does. Bytes stored there are written once committed.
// nullptr when the stream cannot be written (it is then marked failed, as
// by stream_put) or n is too large.
inline unsigned char* stream_reserve(Stream& s, std::size_t n) {
  if (s.writing && kStreamWriteSize - s.wlen >= n) return s.buf + s.wlen;
  return stream_reserve_slow(s, n);
}
inline unsigned char* stream_write_end(Stream& s) { return s.buf + kStreamWriteSize; }
// Counts the n bytes stored at what stream_reserve returned as written.
inline void stream_commit(Stream& s, std::size_t n) { s.wlen += static_cast<std::uint32_t>(n); }

inline std::int64_t stream_tell(const Stream& s) { return s.base + (s.writing ? s.wlen : s.rpos); }

// Absolute seek; 0 or -1 (a negative position, or a failed flush).
int stream_seek(Stream& s, std::int64_t pos);
// Seek relative to the end of the file (offset <= 0); failed when it would
// land before the start, or when the size cannot be learned (which marks
// the stream failed, as a failed read does).
enum class StreamSeek { moved, failed };
[[nodiscard]] StreamSeek stream_seek_end(Stream& s, std::int64_t offset);

// Reads one line piece of at most size - 1 bytes, stopping after a line feed,
// like a C line read, and terminates it with a zero byte. Returns the number
// of bytes read (which may include zero bytes), 0 at end of file.
std::size_t stream_read_line(Stream& s, char* buf, std::size_t size);

// Writes out the buffer; failed also when any earlier operation failed.
enum class StreamFlush { flushed, failed };
[[nodiscard]] StreamFlush stream_flush(Stream& s);
// Flushes and syncs to the disk.
enum class StreamSync { synced, failed };
[[nodiscard]] StreamSync stream_sync(Stream& s);
// Flushes and closes; 0 or -1 (also when any earlier operation failed).
int stream_close(Stream& s);

}  // namespace kestrel
