#include <io.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace kestrel {

// The C runtime hands out the lowest free descriptor: copies below 3 are
// held until one lands above them.
int move_standard_output() {
  int low[3];
  int held = 0;
  int fd = _dup(1);
  while (fd >= 0 && fd < 3 && held < 3) {
    low[held++] = fd;
    fd = _dup(1);
  }
  for (int i = 0; i < held; ++i) _close(low[i]);
  if (fd < 3) {
    if (fd >= 0) _close(fd);
    errno = EMFILE;
    return -1;
  }
  if (_dup2(2, 1) != 0) {
    int e = errno;
    _close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace kestrel
