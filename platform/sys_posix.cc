// The real system-call table on POSIX systems, Linux and the browser alike.
#include "platform/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys_posix.h"

namespace kestrel {
namespace {

// Close-on-exec is set in the open itself, here as in real_openat and real_mkostemp, so no other
// thread can fork and exec before the flag is on.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int real_openat(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags | O_CLOEXEC, mode);
}
int real_stat(const char* path, FileStat* st) { return ::stat(path, st); }
int real_fstat(int fd, FileStat* st) { return ::fstat(fd, st); }
int real_fstatat(int dir, const char* name, FileStat* st, int flags) { return ::fstatat(dir, name, st, flags); }
// Where Linux's C library and the browser's differ (sys_linux.cc,
// sys_web.cc).
constexpr auto real_getrandom = libc::getrandom;
constexpr auto real_flistxattr = libc::flistxattr;
constexpr auto real_fgetxattr = libc::fgetxattr;
constexpr auto real_fsetxattr = libc::fsetxattr;
constexpr auto real_fremovexattr = libc::fremovexattr;
constexpr auto real_ppoll = libc::ppoll;
constexpr auto real_ioctl = libc::ioctl;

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
// The copy does not carry close-on-exec, so it stays open across an exec.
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
// With a single entry poll's count is already the 0 or 1 the table asks for. A hang-up or error
// also counts as ready, so 1 does not promise that the next read or write succeeds.
int real_poll_one(int fd, int writing, int timeout_ms) {
  struct pollfd p = {fd, static_cast<short>(writing != 0 ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, timeout_ms);
}

ssize_t real_read_names(int dir, char* buf, size_t n) {
  // closedir closes the descriptor it was built on, so a duplicate is used and `dir` stays open
  // for the caller. Both share one offset, hence the rewind below: an earlier listing would have
  // left it at the end.
  const int fd = ::dup(dir);
  if (fd < 0) return -1;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Kept aside because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  ::rewinddir(d);
  std::size_t used = 0;
  int err = 0;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::size_t len = std::strlen(e->d_name) + 1;
    // With n = 8, "." and ".." take 2 + 3 = 5 bytes; "abc" needs 4 more, and 9 > 8 ends with
    // ERANGE. An exact fit passes.
    if (used + len > n) {
      err = ERANGE;
      break;
    }
    std::memcpy(buf + used, e->d_name, len);
    used += len;
  }
  // Read before closedir can change errno, and only if ERANGE has not been set.
  if (err == 0) err = errno;
  ::closedir(d);
  errno = err;
  return err != 0 ? -1 : static_cast<ssize_t>(used);
}

constexpr auto real_tcgetattr = ::tcgetattr;
constexpr auto real_tcsetattr = ::tcsetattr;
constexpr auto real_tcflush = ::tcflush;
constexpr auto real_tcdrain = ::tcdrain;
constexpr auto real_kill = ::kill;
constexpr auto real_linkat = ::linkat;
constexpr auto real_realpath = ::realpath;
constexpr auto real_clock_gettime = ::clock_gettime;

}  // namespace

// Entries are matched by name, so a call added to the list without a real_ function here does not
// compile.
const SysCalls kRealSysCalls = {KESTREL_SYS_CALLS(KESTREL_SYS_REAL)};

// A copy, so replacing an entry here leaves kRealSysCalls intact.
SysCalls sys = kRealSysCalls;

}  // namespace kestrel
