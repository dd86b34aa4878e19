#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys_posix.h"

namespace kestrel::libc {

// The browser's C library has no getrandom; getentropy draws from the same
// source (the browser's or Node's crypto), at most 256 bytes a call.
ssize_t getrandom(void* buf, size_t n, unsigned) {
  if (n > 256) n = 256;
  return ::getentropy(buf, n) == 0 ? static_cast<ssize_t>(n) : -1;
}

// Nor does its file system keep extended attributes: there are none to
// carry, as on a Linux file system without them.
namespace {
int no_attributes() {
  errno = ENOTSUP;
  return -1;
}
}  // namespace
ssize_t flistxattr(int, char*, size_t) { return no_attributes(); }
ssize_t fgetxattr(int, const char*, void*, size_t) { return no_attributes(); }
int fsetxattr(int, const char*, const void*, size_t, int) { return no_attributes(); }
int fremovexattr(int, const char*) { return no_attributes(); }

// Nor ppoll, nor a signal to hold off: poll with the timeout in
// milliseconds does the same.
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t*) {
  return ::poll(fds, n,
                timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000));
}

// It takes an ioctl's request as int, where Linux's takes unsigned long.
int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, static_cast<int>(request), arg); }

}  // namespace kestrel::libc
