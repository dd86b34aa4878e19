#include "platform/standard_output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/standard_input.h"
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

int named_descriptor(const char* word) {
  // Each link is followed by hand, since the last one leads to the file on
  // the descriptor and no longer to its number.
  std::string path = word;
  for (int hop = 0; hop < 8; ++hop) {
    const std::size_t slash = path.rfind('/');
    const std::size_t digits = slash == std::string::npos ? 0 : path.size() - slash - 1;
    if (digits > 0 && digits < 8 && path.find_first_not_of("0123456789", slash + 1) == std::string::npos) {
      const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
      FileStat a, b;
      const int fd = std::stoi(path.substr(slash + 1));
      if (sys.stat(dir.c_str(), &a) == 0 && sys.stat("/proc/self/fd", &b) == 0 && same_identity(a, b))
        return sys.fcntl(fd, F_GETFD, 0) >= 0 ? fd : -1;
    }
    char link[4096];
    const ssize_t n = sys.readlinkat(AT_FDCWD, path.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return -1;
    std::string next(link, static_cast<std::size_t>(n));
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return -1;
}

bool names_descriptor_one(const char* word) { return named_descriptor(word) == 1; }

bool reads_standard_output(const Stream& in, const Output& o) {
  FileStat st;
  return in.fd >= 0 && sys.fstat(in.fd, &st) == 0 && same_file(o.copy_to, st);
}

namespace {

// The result built for `copy`, a copy of the caller's descriptor that the
// output then owns; on a failure it is closed, errno kept.
OutputOpen open_for_copy(Output& o, Stream& out, int copy) {
  if (copy < 0) return OutputOpen::failed;
  if (output_open_copy(o, copy, out) == OutputOpen::opened) return OutputOpen::opened;
  const int e = errno;
  sys.close(copy);
  errno = e;
  return OutputOpen::failed;
}

}  // namespace

OutputOpen take_descriptor_output(Output& o, Stream& out, int fd) { return open_for_copy(o, out, descriptor_copy(fd)); }

OutputOpen take_standard_output(Output& o, Stream& out) {
  // What the console holds so far belongs on standard output still.
  console_flush();
  return open_for_copy(o, out, standard_output_aside());
}

}  // namespace kestrel
