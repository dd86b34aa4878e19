#include "platform/sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace kestrel {
namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

}  // namespace

const SysCalls kRealSysCalls = {
    real_open, ::read, ::write, ::lseek, ::fsync, ::close, ::rename, ::chmod, ::chown, ::unlink, real_stat, real_fstat,
};

SysCalls sys = kRealSysCalls;

}  // namespace kestrel
