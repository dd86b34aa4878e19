#include "platform/standard_output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

bool same_file(int fd, const FileStat& st) {
  FileStat other;
  return fd >= 0 && sys.fstat(fd, &other) == 0 && same_identity(other, st);
}

// A copy of descriptor 1 above 2, with descriptor 1 turned to standard
// error; -1 with errno set and nothing changed.
int standard_output_aside() {
  const int fd = sys.fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (sys.dup2(2, 1) < 0) {
    const int e = errno;
    sys.close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

bool names_standard_output(const char* word) {
  FileStat st;
  if (sys.stat(word, &st) != 0 || !same_file(1, st)) return false;
  // A device such as /dev/null (NUL) takes its bytes as it always did,
  // whoever else writes to it; only data that would mix with the console
  // counts.
  return !S_ISCHR(st.st_mode) || standard_output_is_console();
}

bool reads_standard_output(const Stream& in, const Output& o) {
  FileStat st;
  return in.fd >= 0 && sys.fstat(in.fd, &st) == 0 && same_file(o.copy_to, st);
}

int take_standard_output(Output& o, Stream& out) {
  // What the console holds so far belongs on standard output still.
  console_flush();
  int fd = standard_output_aside();
  if (fd < 0) return -1;
  if (output_open_copy(o, fd, out) == 0) return 0;
  const int e = errno;
  sys.close(fd);
  errno = e;
  return -1;
}

}  // namespace kestrel
