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
#else
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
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

#ifdef _WIN32
// The communications port's records, as the system declares them.
struct _DCB;
struct _COMMTIMEOUTS;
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

// The device that takes every write and reads as empty.
#ifdef _WIN32
inline constexpr char kNullDevice[] = "NUL";
#else
inline constexpr char kNullDevice[] = "/dev/null";
#endif

// Every entry of the table, once, in the table's order:
// X(result, name, (parameters), (arguments)). The record's fields, both
// real tables (each platform's real_<name>), and the tests' list of calls
// and their counting wrappers are all made from it, so that no two lists
// can disagree on which entry is which.
// clang-format off
#define KESTREL_SYS_CALLS(X)                                                                           \
  X(int, open, (const char* path, int flags, mode_t mode), (path, flags, mode))                        \
  X(ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n))                                        \
  /* At `offset`, the descriptor's own offset (shared with the caller's */                             \
  /* copies) left where it stands. */                                                                  \
  X(ssize_t, pread, (int fd, void* buf, size_t n, off_t offset), (fd, buf, n, offset))                 \
  X(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n))                                 \
  X(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))                            \
  X(int, fsync, (int fd), (fd))                                                                        \
  X(int, close, (int fd), (fd))                                                                        \
  X(int, stat, (const char* path, FileStat* st), (path, st))                                           \
  X(int, fstat, (int fd, FileStat* st), (fd, st))                                                      \
  /* Relative to an open directory, so that no path ever has to fit PATH_MAX. */                       \
  X(int, openat, (int dir, const char* name, int flags, mode_t mode), (dir, name, flags, mode))        \
  X(int, fstatat, (int dir, const char* name, FileStat* st, int flags), (dir, name, st, flags))        \
  X(ssize_t, readlinkat, (int dir, const char* name, char* buf, size_t n), (dir, name, buf, n))        \
  X(int, renameat, (int from_dir, const char* from, int to_dir, const char* to),                       \
    (from_dir, from, to_dir, to))                                                                      \
  X(int, unlinkat, (int dir, const char* name, int flags), (dir, name, flags))                         \
  X(int, fchmod, (int fd, mode_t mode), (fd, mode))                                                    \
  X(int, fchown, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))                                       \
  X(int, flock, (int fd, int operation), (fd, operation))                                              \
  X(ssize_t, getrandom, (void* buf, size_t n, unsigned flags), (buf, n, flags))                        \
  X(int, ftruncate, (int fd, off_t length), (fd, length))                                              \
  /* Extended attributes (the access ACL among them); on Windows there are */                          \
  /* none: the list is empty and nothing can be set. */                                                \
  X(ssize_t, flistxattr, (int fd, char* list, size_t n), (fd, list, n))                                \
  X(ssize_t, fgetxattr, (int fd, const char* name, void* value, size_t n), (fd, name, value, n))       \
  X(int, fsetxattr, (int fd, const char* name, const void* value, size_t n, int flags),                \
    (fd, name, value, n, flags))                                                                       \
  X(int, fremovexattr, (int fd, const char* name), (fd, name))                                         \
  /* F_GETFD, F_GETFL and F_DUPFD_CLOEXEC. On Windows F_GETFL tells only the */                        \
  /* access, O_WRONLY or O_RDONLY, and a copy is binary, as every file of the */                       \
  /* table is. */                                                                                      \
  X(int, fcntl, (int fd, int command, int arg), (fd, command, arg))                                    \
  /* `to` on success. */                                                                               \
  X(int, dup2, (int fd, int to), (fd, to))                                                             \
  /* 1 for a terminal (on Windows: the console), else 0 with errno set. */                             \
  X(int, isatty, (int fd), (fd))                                                                       \
  /* A new file of a fresh name: the last six characters of `path`, "XXXXXX", */                       \
  /* are replaced. Open for reading and writing, for the user alone. On */                             \
  /* Windows O_TEMPORARY among `flags` deletes it when its last descriptor */                          \
  /* closes, however the process ends. */                                                              \
  X(int, mkostemp, (char* path, int flags), (path, flags))                                             \
  X(char*, getcwd, (char* buf, size_t n), (buf, n))                                                    \
  X(mode_t, umask, (mode_t mask), (mask))                                                              \
  /* Windows only (elsewhere ENOSYS). A lock of the session known by its */                            \
  /* name, waited for until it comes: Windows replaces no file that is open, */                        \
  /* so the lock cannot be held on the file itself. A number for */                                    \
  /* unlock_name, or -1. */                                                                            \
  X(int, lock_name, (const char* name), (name))                                                        \
  X(int, unlock_name, (int lock), (lock))                                                              \
  /* Windows only (elsewhere ENOSYS). UTF-8 text written to the console as */                          \
  /* characters, whatever code page it was set to: n, or -1 with EILSEQ (no */                         \
  /* UTF-8, nothing written) or the failure's errno. */                                                \
  X(ssize_t, write_console, (int fd, const char* text, size_t n), (fd, text, n))                      \
  /* The names in the open directory `dir`, "." and ".." among them, each */                          \
  /* ending in a zero byte: the bytes they take, or -1 with errno set */                               \
  /* (ERANGE: more than `n`). */                                                                       \
  X(ssize_t, read_names, (int dir, char* buf, size_t n), (dir, buf, n))                                \
  /* Waits until `fd` can be read (`writing` 0) or written (1) without */                              \
  /* blocking, for at most timeout_ms (-1: as long as it takes); a negative */                         \
  /* fd only lets the time pass. 1 when ready, 0 when the time ran out, -1 */                          \
  /* with errno set. */                                                                                \
  X(int, poll_one, (int fd, int writing, int timeout_ms), (fd, writing, timeout_ms))                   \
  KESTREL_SYS_PORT_CALLS(X)

// The serial port's calls, each system's own (platform/serial_*.cc).
#ifdef _WIN32
// Over the system's handle as a number. A port opens for reading and
// writing and shared with nobody: one another program holds fails with
// EBUSY. A handle that is no communications port fails the state calls
// with ENOTTY. A read or write returns what the port's time limits let
// through, perhaps nothing; comm_drain waits until every written byte has
// gone out; comm_purge takes PurgeComm's flags; comm_queues tells how many
// bytes have arrived unread and how many wait to go out.
#define KESTREL_SYS_PORT_CALLS(X)                                                                     \
  X(intptr_t, comm_open, (const char* path), (path))                                                   \
  X(int, comm_get_state, (intptr_t port, struct ::_DCB* dcb), (port, dcb))                             \
  X(int, comm_set_state, (intptr_t port, struct ::_DCB* dcb), (port, dcb))                             \
  X(int, comm_get_timeouts, (intptr_t port, struct ::_COMMTIMEOUTS* t), (port, t))                     \
  X(int, comm_set_timeouts, (intptr_t port, struct ::_COMMTIMEOUTS* t), (port, t))                     \
  X(int, comm_purge, (intptr_t port, unsigned long flags), (port, flags))                              \
  X(int, comm_queues, (intptr_t port, unsigned long* in, unsigned long* out), (port, in, out))         \
  X(ssize_t, comm_read, (intptr_t port, void* buf, size_t n), (port, buf, n))                          \
  X(ssize_t, comm_write, (intptr_t port, const void* buf, size_t n), (port, buf, n))                   \
  X(int, comm_drain, (intptr_t port), (port))                                                          \
  X(int, comm_close, (intptr_t port), (port))
#else
#define KESTREL_SYS_PORT_CALLS(X)                                                                     \
  X(int, tcgetattr, (int fd, struct termios* t), (fd, t))                                              \
  X(int, tcsetattr, (int fd, int when, const struct termios* t), (fd, when, t))                        \
  X(int, tcflush, (int fd, int queue), (fd, queue))                                                    \
  X(int, tcdrain, (int fd), (fd))                                                                      \
  /* Requests that take no argument or a pointer (TIOCEXCL, TIOCNXCL). */                              \
  X(int, ioctl, (int fd, unsigned long request, void* arg), (fd, request, arg))                        \
  X(int, ppoll, (struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask),  \
    (fds, n, timeout, mask))                                                                           \
  X(int, kill, (pid_t pid, int sig), (pid, sig))                                                       \
  X(int, linkat, (int from_dir, const char* from, int to_dir, const char* to, int flags),              \
    (from_dir, from, to_dir, to, flags))                                                               \
  /* `resolved` holds PATH_MAX bytes. */                                                               \
  X(char*, realpath, (const char* path, char* resolved), (path, resolved))                             \
  X(int, clock_gettime, (clockid_t clock, struct timespec* t), (clock, t))
#endif
// clang-format on

struct SysCalls {
#define KESTREL_SYS_FIELD(result, name, params, args) result(*name) params;
  KESTREL_SYS_CALLS(KESTREL_SYS_FIELD)
#undef KESTREL_SYS_FIELD
};

// The real table of a platform, from its functions real_<name>, by name.
#define KESTREL_SYS_REAL(result, name, params, args) .name = real_##name,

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
