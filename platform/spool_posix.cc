#include "platform/spool.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace kestrel {

constexpr char kSpoolDirectory[] = "/tmp";

// Nameless in /tmp where the file system can; else named and unlinked at once.
int nameless_file() {
#ifdef O_TMPFILE
  int fd = sys.open(kSpoolDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only a file system that cannot make nameless files takes the way below.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  char path[] = "/tmp/.kestrel-source-XXXXXX";
  const int named = sys.mkostemp(path, 0);
  if (named < 0) return -1;
  if (sys.unlinkat(AT_FDCWD, path, 0) != 0) {
    const int e = errno;
    sys.close(named);
    // Not left behind, even though it could not be removed at once.
    sys.unlinkat(AT_FDCWD, path, 0);
    errno = e;
    return -1;
  }
  return named;
}

SourceKind source_kind(int fd) {
  FileStat st;
  if (sys.fstat(fd, &st) != 0) return SourceKind::other;
  if (S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && sys.isatty(fd) == 1))
    return SourceKind::once;
  return SourceKind::other;
}

const char* mode_not_read(unsigned mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO, not read";
  if (S_ISCHR(mode)) return "a character device, not read";
  if (S_ISBLK(mode)) return "a block device, not read";
  if (S_ISDIR(mode)) return "a directory, not read";
  if (S_ISSOCK(mode)) return "a socket, not read";
  return "no regular file, not read";
}

SourceKind word_source_kind(const char* word) {
  FileStat st;
  if (sys.stat(word, &st) != 0 || S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode)) return SourceKind::once;
  FileStat in;
  if (S_ISCHR(st.st_mode) && sys.isatty(0) == 1 && sys.fstat(0, &in) == 0 && in.st_rdev == st.st_rdev)
    return SourceKind::once;
  return SourceKind::other;
}

}  // namespace kestrel
