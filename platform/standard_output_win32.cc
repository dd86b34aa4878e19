#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/standard_output.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

// The C runtime hands out the lowest free descriptor: copies below 3 are
// held until one lands above them.
int duplicate_above_two(int fd) {
  int low[3];
  int held = 0;
  int copy = _dup(fd);
  while (copy >= 0 && copy < 3 && held < 3) {
    low[held++] = copy;
    copy = _dup(fd);
  }
  for (int i = 0; i < held; ++i) _close(low[i]);
  if (copy >= 0 && copy < 3) {
    _close(copy);
    errno = EMFILE;
    return -1;
  }
  return copy;
}

}  // namespace

bool standard_output_is_console() { return win32::is_console(1); }

int standard_output_aside() {
  int fd = duplicate_above_two(1);
  if (fd < 0) return -1;
  // The result's bytes as they are: a copy keeps descriptor 1's text mode,
  // which would write every line feed as CR LF.
  _setmode(fd, _O_BINARY);
  if (_dup2(2, 1) != 0) {
    int e = errno;
    _close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace kestrel
