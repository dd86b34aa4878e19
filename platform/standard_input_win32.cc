#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/standard_input.h"

namespace kestrel {

// The C runtime hands out the lowest free descriptor: copies below 3 are
// held until one lands above them.
int standard_input_copy() {
  int low[3];
  int held = 0;
  int copy = _dup(0);
  while (copy >= 0 && copy < 3 && held < 3) {
    low[held++] = copy;
    copy = _dup(0);
  }
  for (int i = 0; i < held; ++i) _close(low[i]);
  if (copy >= 0 && copy < 3) {
    _close(copy);
    errno = EMFILE;
    return -1;
  }
  if (copy >= 0) _setmode(copy, _O_BINARY);
  return copy;
}

}  // namespace kestrel
