#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace kestrel {

int move_standard_output() {
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (dup2(2, 1) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace kestrel
