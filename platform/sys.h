// The table of operating-system calls. Everything kestrel asks of the system
// goes through this one record, so a test can replace an entry and make the
// Nth call fail with a chosen error. On Windows the entries are the C
// runtime's descriptor calls over the wide-character file API: paths are
// UTF-8, files are always binary, the failures are the same errno values.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace kestrel {

#ifdef _WIN32
// Windows files have no owner ids; the chown entry keeps the table alike.
using uid_t = short;
using gid_t = short;
#endif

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
