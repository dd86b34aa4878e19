#include "support/fault.h"

#include <cerrno>

#include "platform/sys.h"

namespace kestrel::test {
namespace {

Call g_which = Call::any;
int g_nth = 0;
int g_error = 0;
int g_count = 0;

// True when this call is the one to fail.
bool hit(Call c) {
  if (g_which != Call::any && g_which != c) return false;
  if (++g_count == g_nth) {
    errno = g_error;
    return true;
  }
  return false;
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
int w_rename(const char* a, const char* b) { return hit(Call::rename) ? -1 : kRealSysCalls.rename(a, b); }
int w_chmod(const char* p, mode_t m) { return hit(Call::chmod) ? -1 : kRealSysCalls.chmod(p, m); }
int w_chown(const char* p, uid_t u, gid_t g) { return hit(Call::chown) ? -1 : kRealSysCalls.chown(p, u, g); }
int w_unlink(const char* p) { return hit(Call::unlink) ? -1 : kRealSysCalls.unlink(p); }
int w_stat(const char* p, struct stat* s) { return hit(Call::stat) ? -1 : kRealSysCalls.stat(p, s); }
int w_fstat(int fd, struct stat* s) { return hit(Call::fstat) ? -1 : kRealSysCalls.fstat(fd, s); }

}  // namespace

void inject_fault(Call which, int nth, int error) {
  g_which = which;
  g_nth = nth;
  g_error = error;
  g_count = 0;
  sys = SysCalls{w_open, w_read, w_write, w_lseek, w_fsync, w_close, w_rename, w_chmod, w_chown, w_unlink, w_stat, w_fstat};
}

int fault_calls() { return g_count; }

void clear_faults() { sys = kRealSysCalls; }

}  // namespace kestrel::test
