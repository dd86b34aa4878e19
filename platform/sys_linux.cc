/*
 * Forwards each call with its arguments unchanged to the C library function of the same name, so
 * the result and errno reach the caller as the library left them.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>

#include "platform/sys_posix.h"

namespace kestrel::libc {

// The leading :: matters: without it the name would find this very function and recurse.
ssize_t getrandom(void* buf, size_t n, unsigned flags) { return ::getrandom(buf, n, flags); }
ssize_t flistxattr(int fd, char* list, size_t n) { return ::flistxattr(fd, list, n); }
ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) { return ::fgetxattr(fd, name, value, n); }
int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
  return ::fsetxattr(fd, name, value, n, flags);
}
int fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  return ::ppoll(fds, n, timeout, mask);
}
int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

}  // namespace kestrel::libc
