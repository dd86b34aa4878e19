#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace kestrel {

bool standard_output_is_console() {
#ifdef __EMSCRIPTEN__
  // In the browser standard output is the caller's record of the console,
  // a device that takes a result as a terminal does.
  return true;
#else
  return isatty(1) == 1;
#endif
}

int standard_output_aside() {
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
