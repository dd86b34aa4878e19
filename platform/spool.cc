#include "platform/spool.h"

#include <cerrno>
#include <cstdio>

#include "platform/stream.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {

const char* kind_not_read(int fd) {
  FileStat st;
  if (sys.fstat(fd, &st) != 0) return "a file that cannot be looked at, not read";
  return mode_not_read(st.st_mode);
}

const char* word_kind_not_read(const char* word) {
  FileStat st;
  if (sys.stat(word, &st) != 0) return "a file that cannot be looked at, not read";
  return mode_not_read(st.st_mode);
}

SpoolResult spool_source(Stream& src) {
  int temp = nameless_file();
  if (temp < 0) return SpoolResult::no_temporary;
  // The source's own buffer carries the bytes across: nothing was read into it yet.
  for (;;) {
    ssize_t n = sys.read(src.fd, src.buf, kStreamBufferSize);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking pipe with nothing in it yet is waited on, as a blocking one is.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (sys.poll_one(src.fd, 0, -1) >= 0 || errno == EINTR))
      continue;
    if (n < 0 || !write_all(temp, src.buf, static_cast<std::size_t>(n < 0 ? 0 : n))) {
      int e = errno;
      SpoolResult r = n < 0 ? SpoolResult::read_failed : SpoolResult::no_temporary;
      sys.close(temp);
      errno = e;
      return r;
    }
    if (n == 0) break;
  }
  if (sys.lseek(temp, 0, SEEK_SET) != 0) {
    int e = errno;
    sys.close(temp);
    errno = e;
    return SpoolResult::no_temporary;
  }
  sys.close(src.fd);
  stream_attach(src, temp, true, false);
  return SpoolResult::done;
}

}  // namespace kestrel
