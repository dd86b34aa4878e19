#include "platform/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int real_openat(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags | O_CLOEXEC, mode);
}
int real_stat(const char* path, FileStat* st) { return ::stat(path, st); }
int real_fstat(int fd, FileStat* st) { return ::fstat(fd, st); }
int real_fstatat(int dir, const char* name, FileStat* st, int flags) { return ::fstatat(dir, name, st, flags); }
#ifdef __EMSCRIPTEN__
// The web's C library has no getrandom; getentropy draws from the same
// source (the browser's or Node's crypto), at most 256 bytes a call.
ssize_t real_getrandom(void* buf, size_t n, unsigned) {
  if (n > 256) n = 256;
  return ::getentropy(buf, n) == 0 ? static_cast<ssize_t>(n) : -1;
}
// Nor does its file system keep extended attributes: there are none to
// carry, as on a Linux file system without them.
int no_attributes() {
  errno = ENOTSUP;
  return -1;
}
ssize_t real_flistxattr(int, char*, size_t) { return no_attributes(); }
ssize_t real_fgetxattr(int, const char*, void*, size_t) { return no_attributes(); }
int real_fsetxattr(int, const char*, const void*, size_t, int) { return no_attributes(); }
int real_fremovexattr(int, const char*) { return no_attributes(); }
#else
ssize_t real_getrandom(void* buf, size_t n, unsigned flags) { return ::getrandom(buf, n, flags); }
ssize_t real_flistxattr(int fd, char* list, size_t n) { return ::flistxattr(fd, list, n); }
ssize_t real_fgetxattr(int fd, const char* name, void* value, size_t n) { return ::fgetxattr(fd, name, value, n); }
int real_fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
  return ::fsetxattr(fd, name, value, n, flags);
}
int real_fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
#endif

int real_fcntl(int fd, int command, int arg) { return ::fcntl(fd, command, arg); }
// The calls the C library makes as the table means them.
constexpr auto real_read = ::read;
constexpr auto real_pread = ::pread;
constexpr auto real_write = ::write;
constexpr auto real_lseek = ::lseek;
constexpr auto real_fsync = ::fsync;
constexpr auto real_close = ::close;
constexpr auto real_readlinkat = ::readlinkat;
constexpr auto real_renameat = ::renameat;
constexpr auto real_unlinkat = ::unlinkat;
constexpr auto real_fchmod = ::fchmod;
constexpr auto real_fchown = ::fchown;
constexpr auto real_flock = ::flock;
constexpr auto real_ftruncate = ::ftruncate;
constexpr auto real_dup2 = ::dup2;
constexpr auto real_isatty = ::isatty;
constexpr auto real_getcwd = ::getcwd;
constexpr auto real_umask = ::umask;
int real_mkostemp(char* path, int flags) { return ::mkostemp(path, flags | O_CLOEXEC); }
int windows_only() {
  errno = ENOSYS;
  return -1;
}
int real_lock_name(const char*) { return windows_only(); }
int real_unlock_name(int) { return windows_only(); }
ssize_t real_write_console(int, const char*, size_t) { return windows_only(); }
int real_poll_one(int fd, int writing, int timeout_ms) {
  struct pollfd p = {fd, static_cast<short>(writing != 0 ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, timeout_ms);
}

ssize_t real_read_names(int dir, char* buf, size_t n) {
  const int fd = ::dup(dir);
  if (fd < 0) return -1;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  ::rewinddir(d);
  std::size_t used = 0;
  int err = 0;
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::size_t len = std::strlen(e->d_name) + 1;
    if (used + len > n) {
      err = ERANGE;
      break;
    }
    std::memcpy(buf + used, e->d_name, len);
    used += len;
  }
  if (err == 0) err = errno;
  ::closedir(d);
  errno = err;
  return err != 0 ? -1 : static_cast<ssize_t>(used);
}

constexpr auto real_tcgetattr = ::tcgetattr;
constexpr auto real_tcsetattr = ::tcsetattr;
constexpr auto real_tcflush = ::tcflush;
constexpr auto real_tcdrain = ::tcdrain;
#if defined(__EMSCRIPTEN__)
// The browser's C library has no ppoll, nor a signal to hold off: poll with
// the timeout in milliseconds does the same.
int real_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t*) {
  return ::poll(fds, n,
                timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000));
}
#else
constexpr auto real_ppoll = ::ppoll;
#endif
constexpr auto real_kill = ::kill;
constexpr auto real_linkat = ::linkat;
constexpr auto real_realpath = ::realpath;
constexpr auto real_clock_gettime = ::clock_gettime;
// glibc takes the request as unsigned long, the browser's C library as int.
int real_ioctl(int fd, unsigned long request, void* arg) {
#if defined(__GLIBC__)
  return ::ioctl(fd, request, arg);
#else
  return ::ioctl(fd, static_cast<int>(request), arg);
#endif
}

}  // namespace

const SysCalls kRealSysCalls = {KESTREL_SYS_CALLS(KESTREL_SYS_REAL)};

SysCalls sys = kRealSysCalls;

}  // namespace kestrel
