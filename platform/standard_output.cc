#include "platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

bool standard_output_is(const struct stat& st) {
  struct stat out;
  return sys.fstat(1, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

bool names_standard_output(const char* word) {
  struct stat st;
  return sys.stat(word, &st) == 0 && standard_output_is(st);
}

bool on_standard_output(const Stream& s) {
  struct stat st;
  return s.fd >= 0 && sys.fstat(s.fd, &st) == 0 && standard_output_is(st);
}

int take_standard_output(Stream& out) {
  // What the console holds so far belongs on standard output still.
  console_flush();
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (dup2(2, 1) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  stream_attach(out, fd, false, true);
  // A file opened by the shell stands where earlier writers left it; a pipe
  // or terminal has no position.
  off_t here = sys.lseek(fd, 0, SEEK_CUR);
  if (here > 0) {
    out.base = here;
    out.fd_pos = here;
  }
  return 0;
}

}  // namespace kestrel
