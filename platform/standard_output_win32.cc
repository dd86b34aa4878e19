#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/standard_output.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

bool same_file(int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && sys.fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

bool is_console(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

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

// Only a disk file or a pipe has an identity to compare; NUL and the other
// devices are written to as any target, and a console is no file.
bool names_standard_output(const char* word) {
  struct stat st;
  if (sys.stat(word, &st) != 0 || !same_file(1, st)) return false;
  return !S_ISCHR(st.st_mode) || is_console(1);
}

bool reads_standard_output(const Stream& in, const Stream& out) {
  struct stat st;
  return in.fd >= 0 && sys.fstat(in.fd, &st) == 0 && same_file(out.fd, st);
}

int take_standard_output(Output& o, Stream& out) {
  // What the console holds so far belongs on standard output still.
  console_flush();
  int fd = duplicate_above_two(1);
  if (fd < 0) return -1;
  if (_dup2(2, 1) != 0) {
    int e = errno;
    _close(fd);
    errno = e;
    return -1;
  }
  o.direct = true;
  stream_attach(out, fd, false, true);
  // A file opened by the shell stands where earlier writers left it; a pipe
  // or console has no position.
  off_t here = sys.lseek(fd, 0, SEEK_CUR);
  if (here > 0) {
    out.base = here;
    out.fd_pos = here;
  }
  return 0;
}

}  // namespace kestrel
