/*
 * Copies descriptors and tests their access mode through sys.fcntl.
 */
#include <fcntl.h>

#include "platform/standard_input.h"
#include "platform/sys.h"

namespace kestrel {

int descriptor_copy(int fd) { return sys.fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool descriptor_reads(int fd) {
  const int flags = sys.fcntl(fd, F_GETFL, 0);
  // A failed query counts as readable; only a definite O_WRONLY gives false.
  return flags < 0 || (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace kestrel
