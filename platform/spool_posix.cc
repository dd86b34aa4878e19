#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spool.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

constexpr char kSpoolDirectory[] = "/tmp";

}  // namespace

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

SourceKind source_kind(int fd) {
  struct stat st;
  if (sys.fstat(fd, &st) != 0) return SourceKind::other;
  if (S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd) == 1)) return SourceKind::once;
  return SourceKind::other;
}

}  // namespace kestrel
