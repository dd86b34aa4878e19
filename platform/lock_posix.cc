#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/sys.h"

namespace kestrel {
namespace {

std::string directory_of(const char* path) {
  std::string p(path);
  std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

enum class Held { yes, gone, failed };

// After the lock on fd was granted: does `path` still name what fd holds
// (the file, or for a missing file its absence)?
Held still_held(int fd, const char* path, bool missing) {
  FileStat held, now;
  if (sys.stat(path, &now) != 0) {
    if (errno != ENOENT) return Held::failed;
    return missing ? Held::yes : Held::gone;
  }
  if (missing) return Held::gone;
  if (sys.fstat(fd, &held) != 0) return Held::failed;
  return same_identity(held, now) ? Held::yes : Held::gone;
}

}  // namespace

int lock_file(FileLock& l, const char* path) {
  for (;;) {
    int fd = sys.open(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0 && errno != ENOENT) return -1;
    const bool missing = fd < 0;
    // No file yet: its directory stands for it, so that two runs creating
    // it do not both start from nothing.
    if (missing) fd = sys.open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    int rc;
    while ((rc = sys.flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    const Held h = rc == 0 ? still_held(fd, path, missing) : Held::failed;
    if (h == Held::yes) {
      l.fd = fd;
      return 0;
    }
    const int e = errno;
    sys.close(fd);
    errno = e;
    if (h == Held::failed) return -1;
    // Replaced, created or removed while this run waited: lock what is there now.
  }
}

void unlock_file(FileLock& l) {
  if (l.fd >= 0) sys.close(l.fd);
  l.fd = -1;
}

}  // namespace kestrel
