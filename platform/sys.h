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
  int (*rename)(const char* from, const char* to);
  int (*chmod)(const char* path, mode_t mode);
  int (*chown)(const char* path, uid_t uid, gid_t gid);
  int (*unlink)(const char* path);
  int (*stat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
};

// The live table; starts out holding the real calls.
extern SysCalls sys;

// The real calls, for restoring the table after a test.
extern const SysCalls kRealSysCalls;

}  // namespace kestrel
