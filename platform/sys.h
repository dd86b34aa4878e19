// The table of operating-system calls. The platform layer makes its file,
// descriptor, terminal and lock calls through this one record, so that a
// test can replace an entry and make the Nth call fail with a chosen error;
// a call made around it is out of the fault loop's reach. Around it stay
// only the signal dispositions, the signal handler's unlink (which must not
// run a test's code) and the end of the process; and on Windows the
// look-ups of the command line, the temporary directory, a full path name
// and the current drive, and the text form of descriptors 1, 2 and 3.
//
// On Windows the entries are the C runtime's descriptor calls over the
// wide-character file API, with POSIX meanings: paths are UTF-8, files are
// always binary, failures are errno values, a directory opens as a
// descriptor for the calls relative to it, and a file's identity is its
// volume serial number (st_dev) and file index (st_ino).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifdef _WIN32
// The POSIX names the C runtime lacks, with the values the table's
// Windows entries understand.
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#define O_DIRECTORY 0x200000
// Windows follows no link at the last component anyway.
#define O_NOFOLLOW 0
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_FDCWD (-100)
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#define F_GETFD 1
#define F_GETFL 3
#define F_DUPFD_CLOEXEC 1030
#endif

namespace kestrel {

#ifdef _WIN32
// Windows files have no owner ids; the fchown entry keeps the table alike.
using uid_t = short;
using gid_t = short;

// What the table's stat entries fill in. The C runtime's stat record has a
// 16-bit inode number, too small for a file index: the table fills a record
// of its own, with the POSIX field names.
struct FileStat {
  unsigned long long st_dev;  // volume serial number
  unsigned long long st_ino;  // file index
  unsigned short st_mode;     // S_IFREG, S_IFDIR, S_IFCHR, S_IFIFO; 0444 when read-only
  short st_nlink;
  short st_uid;
  short st_gid;
  long long st_size;
};
#else
using FileStat = struct ::stat;
#endif

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*stat)(const char* path, FileStat* st);
  int (*fstat)(int fd, FileStat* st);
  // Relative to an open directory, so that no path ever has to fit PATH_MAX.
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*fstatat)(int dir, const char* name, FileStat* st, int flags);
  ssize_t (*readlinkat)(int dir, const char* name, char* buf, size_t n);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*flock)(int fd, int operation);
  ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
  int (*ftruncate)(int fd, off_t length);
  // Extended attributes (the access ACL among them); on Windows there are
  // none: the list is empty and nothing can be set.
  ssize_t (*flistxattr)(int fd, char* list, size_t n);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t n);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t n, int flags);
  int (*fremovexattr)(int fd, const char* name);
  // F_GETFD, F_GETFL and F_DUPFD_CLOEXEC. On Windows F_GETFL tells only the
  // access, O_WRONLY or O_RDONLY, and a copy is binary, as every file of the
  // table is.
  int (*fcntl)(int fd, int command, int arg);
  // `to` on success.
  int (*dup2)(int fd, int to);
  // 1 for a terminal (on Windows: the console), else 0 with errno set.
  int (*isatty)(int fd);
  // A new file of a fresh name: the last six characters of `path`, "XXXXXX",
  // are replaced. Open for reading and writing, for the user alone. On
  // Windows O_TEMPORARY among `flags` deletes it when its last descriptor
  // closes, however the process ends.
  int (*mkostemp)(char* path, int flags);
  char* (*getcwd)(char* buf, size_t n);
  mode_t (*umask)(mode_t mask);
  // Windows only (elsewhere ENOSYS). A lock of the session known by its
  // name, waited for until it comes: Windows replaces no file that is open,
  // so the lock cannot be held on the file itself. A number for
  // unlock_name, or -1.
  int (*lock_name)(const char* name);
  int (*unlock_name)(int lock);
  // Windows only (elsewhere ENOSYS). UTF-8 text written to the console as
  // characters, whatever code page it was set to: n, or -1 with EILSEQ (no
  // UTF-8, nothing written) or the failure's errno.
  ssize_t (*write_console)(int fd, const char* text, size_t n);
  // Waits until `fd` can be read (`writing` 0) or written (1) without
  // blocking, for at most timeout_ms (-1: as long as it takes); a negative
  // fd only lets the time pass. 1 when ready, 0 when the time ran out, -1
  // with errno set.
  int (*poll_one)(int fd, int writing, int timeout_ms);
};

// Whether two records describe one file. A file with no identity (on
// Windows a device other than the console, or a pipe: both numbers zero)
// is the same as no other, not even itself.
inline bool same_identity(const FileStat& a, const FileStat& b) {
  return (a.st_dev != 0 || a.st_ino != 0) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The live table; starts out holding the real calls.
extern SysCalls sys;

// The real calls, for restoring the table after a test.
extern const SysCalls kRealSysCalls;

}  // namespace kestrel
