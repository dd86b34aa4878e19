#include "platform/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

void mark_failed(Stream& s, int e) {
  if (!s.failed) {
    s.failed = true;
    s.err = e;
  }
}

// Puts the descriptor's offset at pos, unless it stands there already.
bool position_fd(Stream& s, std::int64_t pos) {
  if (s.fd_pos == pos || s.memory != nullptr || s.positional) {
    s.fd_pos = pos;
    return true;
  }
  if (sys.lseek(s.fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
    // Pipes and devices cannot seek; they are only ever read or written in order.
    if (errno == ESPIPE) {
      s.fd_pos = pos;
      return true;
    }
    mark_failed(s, errno);
    return false;
  }
  s.fd_pos = pos;
  return true;
}

// Reading turns into writing at the current position.
void begin_writing(Stream& s) {
  s.base += s.rpos;
  s.rpos = s.rlen = 0;
  s.wlen = 0;
  s.writing = true;
}

// Writes len bytes at the stream's base position and moves the base past
// them, whether they got out or not: a failed stream drops what it is
// given, since nothing written after a failure counts.
void write_out(Stream& s, const unsigned char* data, std::size_t len) {
  if (!s.failed && position_fd(s, s.base)) {
    if (s.memory != nullptr) {
      // As on a file, bytes written past the end leave zero bytes in between.
      std::string& bytes = s.memory->bytes;
      const std::size_t at = static_cast<std::size_t>(s.base);
      if (bytes.size() < at + len) bytes.resize(at + len, '\0');
      bytes.replace(at, len, reinterpret_cast<const char*>(data), len);
      s.fd_pos = s.base + static_cast<std::int64_t>(len);
    } else if (write_all(s.fd, data, len)) {
      s.fd_pos = s.base + static_cast<std::int64_t>(len);
    } else {
      mark_failed(s, errno);
      s.fd_pos = -1;
    }
  }
  s.base += static_cast<std::int64_t>(len);
}

// Reads up to n bytes at the descriptor's offset, as read does.
ssize_t read_at(Stream& s, unsigned char* into, std::size_t n) {
  if (s.positional) return sys.pread(s.fd, into, n, static_cast<off_t>(s.fd_pos));
  if (s.memory == nullptr) return sys.read(s.fd, into, n);
  const std::string& bytes = s.memory->bytes;
  const std::size_t at = static_cast<std::size_t>(s.fd_pos);
  const std::size_t k = at < bytes.size() ? std::min(n, bytes.size() - at) : 0;
  std::memcpy(into, bytes.data() + at, k);
  return static_cast<ssize_t>(k);
}

// Writes out what is buffered; a failure stays on the stream for whoever
// looks next.
void flush_pending(Stream& s) { static_cast<void>(stream_flush(s)); }

// Leaves write mode: the buffered bytes go out and reading may begin where
// writing stopped.
void end_writing(Stream& s) {
  if (!s.writing) return;
  flush_pending(s);
  s.base += s.wlen;
  s.wlen = 0;
  s.writing = false;
}

// Whether a byte of p[0, n) is from 128 up. Every refill is looked at
// whole, so the look runs at the speed of loads: four independent 16-byte
// lanes (the compiler's vectors, on every processor), not one chain.
bool any_high(const unsigned char* p, std::size_t n) {
  using Lane = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t kLanes = 4;
  Lane acc[kLanes] = {};
  std::size_t i = 0;
  for (; n - i >= kLanes * sizeof(Lane); i += kLanes * sizeof(Lane)) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      Lane w;
      std::memcpy(&w, p + i + j * sizeof(Lane), sizeof w);
      acc[j] |= w;
    }
  }
  const Lane lanes = (acc[0] | acc[1]) | (acc[2] | acc[3]);
  unsigned char all = 0;
  for (std::size_t j = 0; j < sizeof(Lane); ++j) all |= lanes[j];
  for (; i < n; ++i) all |= p[i];
  return (all & 0x80) != 0;
}

// Any stream opened and not yet closed.
bool is_open(const Stream& s) { return s.fd >= 0 || s.memory != nullptr; }

void reset(Stream& s, bool readable, bool writable) {
  s.readable = readable;
  s.writable = writable;
  s.writing = false;
  s.at_eof = false;
  s.high_read = false;
  s.failed = false;
  s.positional = false;
  s.err = 0;
  s.base = 0;
  s.fd_pos = 0;
  s.rpos = s.rlen = s.wlen = 0;
}

}  // namespace

void stream_attach(Stream& s, int fd, bool readable, bool writable) {
  s.fd = fd;
  s.memory = nullptr;
  reset(s, readable, writable);
  process_track_stream(&s);
}

void stream_open_memory(Stream& s, MemoryFile& file, bool readable, bool writable) {
  s.fd = -1;
  s.memory = &file;
  reset(s, readable, writable);
}

StreamOpen stream_open(Stream& s, const char* path, OpenMode mode) {
  int flags = 0;
  bool r = false, w = false;
  // clang-format off
  switch (mode) {
    case OpenMode::read: flags = O_RDONLY | O_NONBLOCK; r = true; break;
    case OpenMode::read_waiting: flags = O_RDONLY; r = true; break;
    case OpenMode::write: flags = O_WRONLY | O_CREAT | O_TRUNC; w = true; break;
    case OpenMode::update: flags = O_RDWR; r = w = true; break;
  }
  // clang-format on
  int fd = sys.open(path, flags, 0666);
  if (fd < 0) return StreamOpen::failed;
  stream_attach(s, fd, r, w);
  return StreamOpen::opened;
}

bool stream_is_open(const Stream& s) { return is_open(s); }

int stream_get_slow(Stream& s) {
  if (!is_open(s) || !s.readable) return -1;
  if (s.writing) end_writing(s);
  if (s.failed) return -1;
  // Keep a few bytes behind the read position so that short look-backs stay cheap.
  std::uint32_t keep = s.rpos < kStreamKeepBehind ? s.rpos : static_cast<std::uint32_t>(kStreamKeepBehind);
  if (keep > 0) std::memmove(s.buf, s.buf + s.rpos - keep, keep);
  std::int64_t next = s.base + s.rpos;
  s.base = next - keep;
  s.rpos = s.rlen = keep;
  if (!position_fd(s, next)) return -1;
  for (;;) {
    ssize_t n = read_at(s, s.buf + keep, kStreamBufferSize - keep);
    if (n < 0) {
      if (errno == EINTR) continue;
      mark_failed(s, errno);
      s.fd_pos = -1;
      return -1;
    }
    if (n == 0) {
      s.at_eof = true;
      return -1;
    }
    s.fd_pos = next + n;
    s.rlen = keep + static_cast<std::uint32_t>(n);
    s.at_eof = false;
    s.high_read = s.high_read || any_high(s.buf + keep, static_cast<std::size_t>(n));
    return s.buf[s.rpos++];
  }
}

void stream_put_slow(Stream& s, unsigned char c) {
  if (!is_open(s) || !s.writable) {
    mark_failed(s, EBADF);
    return;
  }
  if (!s.writing) {
    begin_writing(s);
  } else {
    flush_pending(s);
  }
  s.buf[s.wlen++] = c;
}

void stream_write(Stream& s, const void* data, std::size_t n) {
  if (n == 0) return;
  if (!is_open(s) || !s.writable) {
    mark_failed(s, EBADF);
    return;
  }
  if (!s.writing) begin_writing(s);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // Like the byte puts: a full buffer goes out only when the next byte comes.
    if (s.wlen == kStreamWriteSize) flush_pending(s);
    if (s.wlen == 0 && n >= kStreamWriteSize) {
      const std::size_t whole = n - n % kStreamWriteSize;
      write_out(s, p, whole);
      p += whole;
      n -= whole;
      continue;
    }
    const std::size_t room = kStreamWriteSize - s.wlen;
    const std::size_t k = n < room ? n : room;
    std::memcpy(s.buf + s.wlen, p, k);
    s.wlen += static_cast<std::uint32_t>(k);
    p += k;
    n -= k;
  }
}

unsigned char* stream_reserve_slow(Stream& s, std::size_t n) {
  if (n > kStreamWriteSize) return nullptr;
  if (!is_open(s) || !s.writable) {
    mark_failed(s, EBADF);
    return nullptr;
  }
  if (!s.writing) begin_writing(s);
  if (kStreamWriteSize - s.wlen < n) flush_pending(s);
  return s.buf + s.wlen;
}

StreamFlush stream_flush(Stream& s) {
  if (!is_open(s)) return StreamFlush::failed;
  if (s.writing && s.wlen != 0) {
    write_out(s, s.buf, s.wlen);
    s.wlen = 0;
  }
  return s.failed ? StreamFlush::failed : StreamFlush::flushed;
}

int stream_seek(Stream& s, std::int64_t pos) {
  if (!is_open(s) || pos < 0) return -1;
  if (s.writing) {
    if (stream_flush(s) != StreamFlush::flushed) return -1;
    s.base = pos;
    return 0;
  }
  s.at_eof = false;
  if (pos >= s.base && pos <= s.base + s.rlen) {
    s.rpos = static_cast<std::uint32_t>(pos - s.base);
    return 0;
  }
  s.base = pos;
  s.rpos = s.rlen = 0;
  return 0;
}

StreamSeek stream_seek_end(Stream& s, std::int64_t offset) {
  if (!is_open(s)) return StreamSeek::failed;
  if (s.writing && stream_flush(s) != StreamFlush::flushed) return StreamSeek::failed;
  std::int64_t size = 0;
  if (s.memory != nullptr) {
    size = static_cast<std::int64_t>(s.memory->bytes.size());
  } else {
    FileStat st;
    if (sys.fstat(s.fd, &st) != 0) {
      // Not knowing where the end is, is a failure of the stream like a failed read.
      mark_failed(s, errno);
      return StreamSeek::failed;
    }
    size = st.st_size;
  }
  if (s.writing) {
    // Bytes written past the old end are already on the file after the flush.
    if (s.base > size) size = s.base;
  }
  if (size + offset < 0) return StreamSeek::failed;
  return stream_seek(s, size + offset) == 0 ? StreamSeek::moved : StreamSeek::failed;
}

std::size_t stream_read_line(Stream& s, char* buf, std::size_t size) {
  std::size_t n = 0;
  while (n + 1 < size) {
    // Whole runs from the buffer; stream_get refills it (and knows the end).
    const unsigned char* p = nullptr;
    const std::size_t avail = stream_read_window(s, &p);
    if (avail == 0) {
      int c = stream_get(s);
      if (c < 0) break;
      buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
      continue;
    }
    const std::size_t room = std::min(avail, size - 1 - n);
    const void* lf = std::memchr(p, '\n', room);
    const std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - p) + 1
                                           : room;
    std::memcpy(buf + n, p, take);
    stream_consume(s, take);
    n += take;
    if (lf != nullptr) break;
  }
  if (size > 0) buf[n] = '\0';
  return n;
}

StreamSync stream_sync(Stream& s) {
  if (stream_flush(s) != StreamFlush::flushed) return StreamSync::failed;
  if (s.memory != nullptr) return StreamSync::synced;
  if (sys.fsync(s.fd) != 0) {
    // Devices and pipes have nothing to sync.
    if (errno != EINVAL && errno != EROFS) {
      mark_failed(s, errno);
      return StreamSync::failed;
    }
  }
  return StreamSync::synced;
}

int stream_close(Stream& s) {
  if (!is_open(s)) return -1;
  flush_pending(s);
  if (s.memory != nullptr) {
    s.memory = nullptr;
    return s.failed ? -1 : 0;
  }
  if (sys.close(s.fd) != 0 && errno != EINTR) mark_failed(s, errno);
  s.fd = -1;
  process_untrack_stream(&s);
  return s.failed ? -1 : 0;
}

}  // namespace kestrel
