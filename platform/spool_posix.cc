#include "platform/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/stream.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

constexpr char kSpoolDirectory[] = "/tmp";

// A file without a name, open for reading and writing; -1 with errno set.
int nameless_file() {
#ifdef O_TMPFILE
  int fd = sys.open(kSpoolDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only a file system that cannot make nameless files takes the way below.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  char path[] = "/tmp/.kestrel-source-XXXXXX";
  int named = mkstemp(path);
  if (named < 0) return -1;
  if (unlink(path) != 0) {
    int e = errno;
    close(named);
    errno = e;
    return -1;
  }
  return named;
}

}  // namespace

SourceKind source_kind(int fd) {
  struct stat st;
  if (sys.fstat(fd, &st) != 0) return SourceKind::other;
  if (S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd) == 1)) return SourceKind::once;
  return SourceKind::other;
}

SourceKind word_source_kind(const char* word) {
  struct stat st;
  if (sys.stat(word, &st) != 0 || S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode)) return SourceKind::once;
  struct stat in;
  if (S_ISCHR(st.st_mode) && isatty(0) == 1 && sys.fstat(0, &in) == 0 && in.st_rdev == st.st_rdev)
    return SourceKind::once;
  return SourceKind::other;
}

SpoolResult spool_source(Stream& src) {
  int temp = nameless_file();
  if (temp < 0) return SpoolResult::no_temporary;
  // The source's own buffer carries the bytes across: nothing was read into it yet.
  for (;;) {
    ssize_t n = sys.read(src.fd, src.buf, kStreamBufferSize);
    if (n < 0 && errno == EINTR) continue;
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
