// The table of operating-system calls. Everything kestrel asks of the system
// goes through this one record, so a test can replace an entry and make the
// Nth call fail with a chosen error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kestrel {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  // Relative to an open directory, so that no path ever has to fit PATH_MAX.
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  ssize_t (*readlinkat)(int dir, const char* name, char* buf, size_t n);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*flock)(int fd, int operation);
  ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
};

// The live table; starts out holding the real calls.
extern SysCalls sys;

// The real calls, for restoring the table after a test.
extern const SysCalls kRealSysCalls;

}  // namespace kestrel
