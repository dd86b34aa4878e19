#include "platform/sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrel {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int real_openat(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags | O_CLOEXEC, mode);
}
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_fstatat(int dir, const char* name, struct stat* st, int flags) { return ::fstatat(dir, name, st, flags); }

}  // namespace

const SysCalls kRealSysCalls = {
    real_open,  ::read,       ::write,      ::lseek,     ::fsync,  ::close,  real_stat,   real_fstat, real_openat,
    real_fstatat, ::readlinkat, ::renameat, ::unlinkat, ::fchmod, ::fchown, ::flock, ::getrandom, ::ftruncate,
    ::flistxattr, ::fgetxattr, ::fsetxattr, ::fremovexattr,
};

SysCalls sys = kRealSysCalls;

}  // namespace kestrel
