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
// The calls the wrappers make when they do not fail.
SysCalls g_under = kRealSysCalls;

// True when this call is the one to fail.
bool hit(Call c) {
  if (g_which != Call::any && g_which != c) return false;
  const bool fail = ++g_count == g_nth;
  if (fail) g_failed = c;
  if (g_hook != nullptr) g_hook(g_count, g_failed);
  if (fail) errno = g_error;
  return fail;
}

int w_open(const char* p, int f, mode_t m) { return hit(Call::open) ? -1 : g_under.open(p, f, m); }
ssize_t w_read(int fd, void* b, size_t n) { return hit(Call::read) ? -1 : g_under.read(fd, b, n); }
ssize_t w_write(int fd, const void* b, size_t n) { return hit(Call::write) ? -1 : g_under.write(fd, b, n); }
off_t w_lseek(int fd, off_t o, int w) { return hit(Call::lseek) ? -1 : g_under.lseek(fd, o, w); }
int w_fsync(int fd) { return hit(Call::fsync) ? -1 : g_under.fsync(fd); }
// A failed close or unlock still gives up what it held, as a close does on Linux.
int give_up(Call c, int (*call)(int), int what) {
  if (!hit(c)) return call(what);
  call(what);
  errno = g_error;
  return -1;
}
int w_close(int fd) { return give_up(Call::close, g_under.close, fd); }
int w_stat(const char* p, FileStat* s) { return hit(Call::stat) ? -1 : g_under.stat(p, s); }
int w_fstat(int fd, FileStat* s) { return hit(Call::fstat) ? -1 : g_under.fstat(fd, s); }
int w_openat(int d, const char* p, int f, mode_t m) { return hit(Call::openat) ? -1 : g_under.openat(d, p, f, m); }
int w_fstatat(int d, const char* p, FileStat* s, int f) {
  return hit(Call::fstatat) ? -1 : g_under.fstatat(d, p, s, f);
}
ssize_t w_readlinkat(int d, const char* p, char* b, size_t n) {
  return hit(Call::readlinkat) ? -1 : g_under.readlinkat(d, p, b, n);
}
int w_renameat(int fd, const char* f, int td, const char* t) {
  return hit(Call::renameat) ? -1 : g_under.renameat(fd, f, td, t);
}
int w_unlinkat(int d, const char* p, int f) { return hit(Call::unlinkat) ? -1 : g_under.unlinkat(d, p, f); }
int w_fchmod(int fd, mode_t m) { return hit(Call::fchmod) ? -1 : g_under.fchmod(fd, m); }
int w_fchown(int fd, uid_t u, gid_t g) { return hit(Call::fchown) ? -1 : g_under.fchown(fd, u, g); }
int w_flock(int fd, int op) { return hit(Call::flock) ? -1 : g_under.flock(fd, op); }
ssize_t w_getrandom(void* b, size_t n, unsigned f) { return hit(Call::getrandom) ? -1 : g_under.getrandom(b, n, f); }
int w_ftruncate(int fd, off_t n) { return hit(Call::ftruncate) ? -1 : g_under.ftruncate(fd, n); }
ssize_t w_flistxattr(int fd, char* l, size_t n) { return hit(Call::flistxattr) ? -1 : g_under.flistxattr(fd, l, n); }
ssize_t w_fgetxattr(int fd, const char* a, void* v, size_t n) {
  return hit(Call::fgetxattr) ? -1 : g_under.fgetxattr(fd, a, v, n);
}
int w_fsetxattr(int fd, const char* a, const void* v, size_t n, int f) {
  return hit(Call::fsetxattr) ? -1 : g_under.fsetxattr(fd, a, v, n, f);
}
int w_fremovexattr(int fd, const char* a) { return hit(Call::fremovexattr) ? -1 : g_under.fremovexattr(fd, a); }
int w_fcntl(int fd, int c, int a) { return hit(Call::fcntl) ? -1 : g_under.fcntl(fd, c, a); }
int w_dup2(int fd, int to) { return hit(Call::dup2) ? -1 : g_under.dup2(fd, to); }
int w_isatty(int fd) { return hit(Call::isatty) ? 0 : g_under.isatty(fd); }
int w_mkostemp(char* p, int f) { return hit(Call::mkostemp) ? -1 : g_under.mkostemp(p, f); }
char* w_getcwd(char* b, size_t n) { return hit(Call::getcwd) ? nullptr : g_under.getcwd(b, n); }
mode_t w_umask(mode_t m) {
  hit(Call::umask);
  return g_under.umask(m);
}
int w_lock_name(const char* n) { return hit(Call::lock_name) ? -1 : g_under.lock_name(n); }
int w_unlock_name(int l) { return give_up(Call::unlock_name, g_under.unlock_name, l); }
ssize_t w_write_console(int fd, const char* t, size_t n) {
  return hit(Call::write_console) ? -1 : g_under.write_console(fd, t, n);
}
int w_poll_one(int fd, int w, int t) { return hit(Call::poll_one) ? -1 : g_under.poll_one(fd, w, t); }

}  // namespace

const char* call_name(Call c) {
  static constexpr const char* kNames[] = {
      "any",       "open",         "read",        "write",         "lseek",      "fsync",      "close",
      "stat",      "fstat",        "openat",      "fstatat",       "readlinkat", "renameat",   "unlinkat",
      "fchmod",    "fchown",       "flock",       "getrandom",     "ftruncate",  "flistxattr", "fgetxattr",
      "fsetxattr", "fremovexattr", "fcntl",       "dup2",          "isatty",     "mkostemp",   "getcwd",
      "umask",     "lock_name",    "unlock_name", "write_console", "poll_one"};
  return kNames[static_cast<int>(c)];
}

void inject_fault(Call which, int nth, int error) {
  g_which = which;
  g_nth = nth;
  g_error = error;
  g_count = 0;
  g_failed = Call::any;
  sys = SysCalls{w_open,         w_read,        w_write,         w_lseek,      w_fsync,      w_close,     w_stat,
                 w_fstat,        w_openat,      w_fstatat,       w_readlinkat, w_renameat,   w_unlinkat,  w_fchmod,
                 w_fchown,       w_flock,       w_getrandom,     w_ftruncate,  w_flistxattr, w_fgetxattr, w_fsetxattr,
                 w_fremovexattr, w_fcntl,       w_dup2,          w_isatty,     w_mkostemp,   w_getcwd,    w_umask,
                 w_lock_name,    w_unlock_name, w_write_console, w_poll_one};
}

void fault_beneath(const SysCalls& calls) { g_under = calls; }

int fault_calls() { return g_count; }

void on_fault_call(void (*hook)(int, Call)) { g_hook = hook; }

void clear_faults() {
  sys = kRealSysCalls;
  g_under = kRealSysCalls;
  g_hook = nullptr;
}

}  // namespace kestrel::test
