#include "support/fault.h"

#include <cerrno>

#include "platform/sys.h"

namespace kestrel::test {
namespace {

Call g_which = Call::any;
int g_nth = 0;
int g_error = 0;
int g_count = 0;
Call g_failed = Call::any;
void (*g_hook)(int, Call) = nullptr;

// True when this call is the one to fail.
bool hit(Call c) {
  if (g_which != Call::any && g_which != c) return false;
  const bool fail = ++g_count == g_nth;
  if (fail) g_failed = c;
  if (g_hook != nullptr) g_hook(g_count, g_failed);
  if (fail) errno = g_error;
  return fail;
}

int w_open(const char* p, int f, mode_t m) { return hit(Call::open) ? -1 : kRealSysCalls.open(p, f, m); }
ssize_t w_read(int fd, void* b, size_t n) { return hit(Call::read) ? -1 : kRealSysCalls.read(fd, b, n); }
ssize_t w_write(int fd, const void* b, size_t n) { return hit(Call::write) ? -1 : kRealSysCalls.write(fd, b, n); }
off_t w_lseek(int fd, off_t o, int w) { return hit(Call::lseek) ? -1 : kRealSysCalls.lseek(fd, o, w); }
int w_fsync(int fd) { return hit(Call::fsync) ? -1 : kRealSysCalls.fsync(fd); }
int w_close(int fd) {
  // A failed close still releases the descriptor, as on Linux.
  if (hit(Call::close)) {
    kRealSysCalls.close(fd);
    errno = g_error;
    return -1;
  }
  return kRealSysCalls.close(fd);
}
int w_stat(const char* p, FileStat* s) { return hit(Call::stat) ? -1 : kRealSysCalls.stat(p, s); }
int w_fstat(int fd, FileStat* s) { return hit(Call::fstat) ? -1 : kRealSysCalls.fstat(fd, s); }
int w_openat(int d, const char* p, int f, mode_t m) {
  return hit(Call::openat) ? -1 : kRealSysCalls.openat(d, p, f, m);
}
int w_fstatat(int d, const char* p, FileStat* s, int f) {
  return hit(Call::fstatat) ? -1 : kRealSysCalls.fstatat(d, p, s, f);
}
ssize_t w_readlinkat(int d, const char* p, char* b, size_t n) {
  return hit(Call::readlinkat) ? -1 : kRealSysCalls.readlinkat(d, p, b, n);
}
int w_renameat(int fd, const char* f, int td, const char* t) {
  return hit(Call::renameat) ? -1 : kRealSysCalls.renameat(fd, f, td, t);
}
int w_unlinkat(int d, const char* p, int f) { return hit(Call::unlinkat) ? -1 : kRealSysCalls.unlinkat(d, p, f); }
int w_fchmod(int fd, mode_t m) { return hit(Call::fchmod) ? -1 : kRealSysCalls.fchmod(fd, m); }
int w_fchown(int fd, uid_t u, gid_t g) { return hit(Call::fchown) ? -1 : kRealSysCalls.fchown(fd, u, g); }
int w_flock(int fd, int op) { return hit(Call::flock) ? -1 : kRealSysCalls.flock(fd, op); }
ssize_t w_getrandom(void* b, size_t n, unsigned f) {
  return hit(Call::getrandom) ? -1 : kRealSysCalls.getrandom(b, n, f);
}
int w_ftruncate(int fd, off_t n) { return hit(Call::ftruncate) ? -1 : kRealSysCalls.ftruncate(fd, n); }
ssize_t w_flistxattr(int fd, char* l, size_t n) {
  return hit(Call::flistxattr) ? -1 : kRealSysCalls.flistxattr(fd, l, n);
}
ssize_t w_fgetxattr(int fd, const char* a, void* v, size_t n) {
  return hit(Call::fgetxattr) ? -1 : kRealSysCalls.fgetxattr(fd, a, v, n);
}
int w_fsetxattr(int fd, const char* a, const void* v, size_t n, int f) {
  return hit(Call::fsetxattr) ? -1 : kRealSysCalls.fsetxattr(fd, a, v, n, f);
}
int w_fremovexattr(int fd, const char* a) { return hit(Call::fremovexattr) ? -1 : kRealSysCalls.fremovexattr(fd, a); }

}  // namespace

const char* call_name(Call c) {
  static constexpr const char* kNames[] = {
      "any",   "open",      "read",      "write",      "lseek",     "fsync",     "close",       "stat",
      "fstat", "openat",    "fstatat",   "readlinkat", "renameat",  "unlinkat",  "fchmod",      "fchown",
      "flock", "getrandom", "ftruncate", "flistxattr", "fgetxattr", "fsetxattr", "fremovexattr"};
  return kNames[static_cast<int>(c)];
}

void inject_fault(Call which, int nth, int error) {
  g_which = which;
  g_nth = nth;
  g_error = error;
  g_count = 0;
  g_failed = Call::any;
  sys = SysCalls{w_open,      w_read,      w_write,      w_lseek,     w_fsync,     w_close,       w_stat,   w_fstat,
                 w_openat,    w_fstatat,   w_readlinkat, w_renameat,  w_unlinkat,  w_fchmod,      w_fchown, w_flock,
                 w_getrandom, w_ftruncate, w_flistxattr, w_fgetxattr, w_fsetxattr, w_fremovexattr};
}

int fault_calls() { return g_count; }

void on_fault_call(void (*hook)(int, Call)) { g_hook = hook; }

void clear_faults() {
  sys = kRealSysCalls;
  g_hook = nullptr;
}

}  // namespace kestrel::test
