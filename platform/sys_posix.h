// The system calls whose form differs between Linux's C library and the
// browser's, for the table that sys_posix.cc fills: each is defined by
// sys_linux.cc and by sys_web.cc, with the meaning its entry in sys.h
// gives it.
#pragma once

#include "platform/sys.h"

namespace kestrel::libc {

ssize_t getrandom(void* buf, size_t n, unsigned flags);
ssize_t flistxattr(int fd, char* list, size_t n);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t n);
int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags);
int fremovexattr(int fd, const char* name);
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask);
int ioctl(int fd, unsigned long request, void* arg);

}  // namespace kestrel::libc
