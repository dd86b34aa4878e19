// The Windows system-call table, in these divisions:
//   - paths as wide strings; open, with every sharing right (real_open);
//   - reads, writes, seeks and syncs of descriptors, a full pipe that would
//     not wait (real_read ... real_fsync);
//   - close, which also forgets a directory descriptor;
//   - permissions, locks, randomness, truncation, the empty attribute calls;
//   - the file's identity and kind (fill_stat, real_stat, real_fstat);
//   - descriptor copies and flags (real_fcntl, real_dup2), the console,
//     temporary files, the current directory, the mask;
//   - the named session lock and the console's UTF-8 writes;
//   - the serial port.
// The calls relative to a directory descriptor, which Windows lacks, are
// emulated in platform/directories_win32.cc.
#include "platform/sys.h"

// rand_s, the system's random source, is declared only when asked for.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/sys_win32.h"
#include "platform/win32.h"

namespace kestrel {

using win32::fail_with_last_error;
using win32::to_wide;

bool wide_path(const char* path, std::wstring& w) {
  if (to_wide(path, w) && !w.empty()) return true;
  errno = ENOENT;
  return false;
}

// Files are opened with every sharing right, as POSIX files are: a reader
// elsewhere does not stop the rename that replaces the file, and the
// console control handler can remove a temporary file that is still open.
int real_open(const char* path, int flags, mode_t mode) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  DWORD access = 0;
  // clang-format off
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  // clang-format on
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // The read-only attribute means "may not be written", also where the
  // system would let an administrator (or wine's root) open the file so.
  if ((access & GENERIC_WRITE) != 0 && disposition != CREATE_NEW) {
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0 && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      errno = EACCES;
      return -1;
    }
  }
  // A file created without write permission carries the read-only attribute;
  // a temporary one goes when its last handle closes, however the process ends.
  DWORD attributes = (mode & S_IWRITE) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if ((flags & O_TEMPORARY) != 0) attributes = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A directory opens only with backup semantics: refused as on POSIX.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      const DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
      }
    }
    return fail_with_last_error();
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), O_BINARY | (flags & (O_RDONLY | O_WRONLY | O_RDWR)));
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

namespace {

ssize_t real_read(int fd, void* buf, size_t n) {
  const unsigned int chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
  const int got = _read(fd, buf, chunk);
  // A pipe whose server has disconnected after its last byte (the usual
  // FlushFileBuffers and DisconnectNamedPipe) has come to its end.
  if (got < 0 && _doserrno == ERROR_PIPE_NOT_CONNECTED) return 0;
  return got;
}

// The runtime has no read at an offset: the offset is put back after the
// read, whatever it brought.
ssize_t real_pread(int fd, void* buf, size_t n, off_t offset) {
  const long long was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const ssize_t got = real_read(fd, buf, n);
  const int e = errno;
  _lseeki64(fd, was, SEEK_SET);
  errno = e;
  return got;
}

// A pipe the caller left in PIPE_NOWAIT mode takes nothing while it is full;
// the runtime calls that a full disk.
bool full_pipe_that_does_not_wait(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD state = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE &&
         GetNamedPipeHandleStateW(h, &state, nullptr, nullptr, nullptr, nullptr, 0) && (state & PIPE_NOWAIT) != 0;
}

ssize_t real_write(int fd, const void* buf, size_t n) {
  const unsigned int chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
  const int put = _write(fd, buf, chunk);
  if (put <= 0 && chunk > 0 && full_pipe_that_does_not_wait(fd)) {
    errno = EAGAIN;
    return -1;
  }
  return put;
}

off_t real_lseek(int fd, off_t offset, int whence) {
  // Pipes and character devices have no position.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  return _lseeki64(fd, offset, whence);
}

int real_fsync(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    errno = EINVAL;
    return -1;
  }
  return FlushFileBuffers(h) ? 0 : fail_with_last_error();
}

int real_close(int fd) {
  forget_directory(fd);
  return _close(fd);
}

// Only the owner's write bit means anything: it is the read-only attribute.
int real_fchmod(int fd, mode_t mode) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  FILE_BASIC_INFO info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
    return fail_with_last_error();
  const DWORD old = info.FileAttributes;
  DWORD a = (mode & S_IWRITE) != 0 ? (old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                                   : (old | FILE_ATTRIBUTE_READONLY);
  if (a == old) return 0;
  info.FileAttributes = a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : fail_with_last_error();
}

// Windows files have no owner ids to keep.
int real_fchown(int, uid_t, gid_t) { return 0; }

// The whole file, exclusively or shared, waiting or not, as flock does.
int real_flock(int fd, int operation) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at = {};
  if ((operation & LOCK_UN) != 0) return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at) ? 0 : fail_with_last_error();
  DWORD how = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if ((operation & LOCK_NB) != 0) how |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(h, how, 0, MAXDWORD, MAXDWORD, &at)) return 0;
  if (GetLastError() == ERROR_LOCK_VIOLATION) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return fail_with_last_error();
}

ssize_t real_getrandom(void* buf, size_t n, unsigned) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  for (size_t i = 0; i < n; ++i) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) {
      errno = EIO;
      return -1;
    }
    p[i] = static_cast<unsigned char>(r);
  }
  return static_cast<ssize_t>(n);
}

int real_ftruncate(int fd, off_t length) {
  const errno_t e = _chsize_s(fd, length);
  if (e == 0) return 0;
  errno = e;
  return -1;
}

ssize_t real_flistxattr(int, char*, size_t) { return 0; }
ssize_t real_fgetxattr(int, const char*, void*, size_t) {
  errno = ENODATA;
  return -1;
}
int real_fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int real_fremovexattr(int, const char*) {
  errno = ENODATA;
  return -1;
}

// The POSIX file kinds: a disk file or directory, a character device (NUL,
// CON, a port), a pipe. A read-only attribute clears the write bits. The
// identity is the volume serial number and the file index.
int fill_stat(HANDLE h, FileStat* st) {
  *st = {};
  // clang-format off
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: {
      // The console is one file, whichever name or handle reaches it; NUL,
      // the serial ports and the other devices have no identity to compare.
      DWORD mode = 0;
      st->st_mode = S_IFCHR | 0666;
      st->st_ino = GetConsoleMode(h, &mode) ? 1 : 0;
      return 0;
    }
    case FILE_TYPE_PIPE: st->st_mode = _S_IFIFO | 0666; return 0;  // no identity either
    case FILE_TYPE_DISK: break;
    default: errno = EBADF; return -1;
  }
  // clang-format on
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail_with_last_error();
  const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool ro = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->st_mode = static_cast<unsigned short>((dir ? S_IFDIR | 0111 : S_IFREG) | (ro ? 0444 : 0666));
  st->st_nlink = static_cast<short>(info.nNumberOfLinks);
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  st->st_size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return 0;
}

// Whether a path names a pipe of this machine ("\\.\pipe\name", either
// separator): opening one, even only to look at it, makes the caller its
// client and takes the instance its server meant for the reader.
bool names_pipe(const std::wstring& w) {
  if (w.size() < 9) return false;
  for (std::size_t i : {0u, 1u, 3u, 8u})
    if (w[i] != L'\\' && w[i] != L'/') return false;
  return w[2] == L'.' && CompareStringOrdinal(w.c_str() + 4, 4, L"pipe", 4, TRUE) == CSTR_EQUAL;
}

}  // namespace

int real_stat(const char* path, FileStat* st) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  if (names_pipe(w)) {
    // A pipe whose instances are all taken is there all the same.
    if (!WaitNamedPipeW(w.c_str(), 1) && GetLastError() != ERROR_SEM_TIMEOUT) return fail_with_last_error();
    *st = {};
    st->st_mode = _S_IFIFO | 0666;
    return 0;
  }
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_with_last_error();
  const int r = fill_stat(h, st);
  CloseHandle(h);
  return r;
}

namespace {

int real_fstat(int fd, FileStat* st) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return fill_stat(h, st);
}

// The C runtime hands out the lowest free descriptor: copies below `lowest`
// (at most 3) are held until one lands at or above it.
int duplicate_above(int fd, int lowest) {
  int low[3];
  int held = 0;
  int copy = _dup(fd);
  while (copy >= 0 && copy < lowest && held < 3) {
    low[held++] = copy;
    copy = _dup(fd);
  }
  for (int i = 0; i < held; ++i) _close(low[i]);
  if (copy >= 0 && copy < lowest) {
    _close(copy);
    errno = EMFILE;
    return -1;
  }
  // A copy keeps the text form of what it copies, which would write every
  // line feed as CR LF.
  if (copy >= 0) _setmode(copy, _O_BINARY);
  return copy;
}

int real_fcntl(int fd, int command, int arg) {
  // clang-format off
  switch (command) {
    case F_GETFD: {
      // No handle behind it: closed, or never opened for a process without a console.
      const intptr_t h = _get_osfhandle(fd);
      if (h != -1 && h != -2) return 0;
      errno = EBADF;
      return -1;
    }
    case F_GETFL: {
      // Only the access can be told: a handle that takes a write of no
      // bytes, which writes nothing, is open for writing.
      HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
      if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        errno = EBADF;
        return -1;
      }
      DWORD written = 0;
      char none = 0;
      return WriteFile(h, &none, 0, &written, nullptr) ? O_WRONLY : O_RDONLY;
    }
    case F_DUPFD_CLOEXEC: return duplicate_above(fd, arg);
    default: errno = EINVAL; return -1;
  }
  // clang-format on
}

int real_dup2(int fd, int to) { return _dup2(fd, to) == 0 ? to : -1; }

int real_isatty(int fd) {
  DWORD mode = 0;
  if (GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode)) return 1;
  errno = ENOTTY;
  return 0;
}

int real_mkostemp(char* path, int flags) {
  const std::size_t n = std::strlen(path);
  if (n < 6 || std::strcmp(path + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  // Letters of one case: the file system ignores it.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) {
      unsigned int r = 0;
      if (rand_s(&r) != 0) {
        errno = EIO;
        return -1;
      }
      path[i] = kLetters[r % (sizeof kLetters - 1)];
    }
    const int fd = real_open(path, O_RDWR | O_CREAT | O_EXCL | (flags & O_TEMPORARY), S_IREAD | S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

char* real_getcwd(char* buf, size_t n) {
  wchar_t cwd[MAX_PATH * 4];
  const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(sizeof cwd / sizeof cwd[0]), cwd);
  if (got == 0) {
    fail_with_last_error();
    return nullptr;
  }
  const std::string path = got < sizeof cwd / sizeof cwd[0] ? win32::to_utf8(std::wstring_view(cwd, got)) : "";
  if (path.empty() || path.size() >= n) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return buf;
}

// Files carry no permission bits to take away.
mode_t real_umask(mode_t) { return 0; }

// The mutexes held, by the number lock_name hands out.
constexpr int kLockSlots = 4;
HANDLE g_locks[kLockSlots];

int real_lock_name(const char* name) {
  std::wstring w;
  if (!wide_path(name, w)) return -1;
  int slot = 0;
  while (slot < kLockSlots && g_locks[slot] != nullptr) ++slot;
  if (slot == kLockSlots) {
    errno = ENOLCK;
    return -1;
  }
  HANDLE m = CreateMutexW(nullptr, FALSE, w.c_str());
  if (m == nullptr) return fail_with_last_error();
  // A mutex that a run ending without giving it up left behind is taken over.
  const DWORD r = WaitForSingleObject(m, INFINITE);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    CloseHandle(m);
    errno = EIO;
    return -1;
  }
  g_locks[slot] = m;
  return slot;
}

int real_unlock_name(int lock) {
  if (lock < 0 || lock >= kLockSlots || g_locks[lock] == nullptr) {
    errno = EBADF;
    return -1;
  }
  HANDLE m = g_locks[lock];
  g_locks[lock] = nullptr;
  const bool released = ReleaseMutex(m) != 0;
  CloseHandle(m);
  return released ? 0 : fail_with_last_error();
}

ssize_t real_write_console(int fd, const char* text, size_t n) {
  std::wstring w;
  if (!to_wide(std::string_view(text, n), w)) {
    errno = EILSEQ;
    return -1;
  }
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::size_t done = 0;
  while (done < w.size()) {
    DWORD k = 0;
    if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(w.size() - done), &k, nullptr))
      return fail_with_last_error();
    if (k == 0) {
      errno = EIO;
      return -1;
    }
    done += k;
  }
  return static_cast<ssize_t>(n);
}

intptr_t real_comm_open(const char* path) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A port is refused to a second opener as a file would be to a writer.
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) {
      errno = EBUSY;
      return -1;
    }
    return fail_with_last_error();
  }
  return reinterpret_cast<intptr_t>(h);
}
HANDLE port_handle(intptr_t port) { return reinterpret_cast<HANDLE>(port); }
// The state calls fail on a handle of another kind with an error that says
// nothing of it: a file, a pipe or the console is no port.
int comm_result(BOOL ok) {
  if (ok) return 0;
  const DWORD e = GetLastError();
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_INVALID_HANDLE || e == ERROR_NOT_SUPPORTED) {
    errno = ENOTTY;
    return -1;
  }
  return fail_with_last_error();
}
int real_comm_get_state(intptr_t port, DCB* dcb) { return comm_result(GetCommState(port_handle(port), dcb)); }
int real_comm_set_state(intptr_t port, DCB* dcb) { return comm_result(SetCommState(port_handle(port), dcb)); }
int real_comm_get_timeouts(intptr_t port, COMMTIMEOUTS* t) {
  return comm_result(GetCommTimeouts(port_handle(port), t));
}
int real_comm_set_timeouts(intptr_t port, COMMTIMEOUTS* t) {
  return comm_result(SetCommTimeouts(port_handle(port), t));
}
int real_comm_purge(intptr_t port, unsigned long flags) { return comm_result(PurgeComm(port_handle(port), flags)); }
int real_comm_queues(intptr_t port, unsigned long* in, unsigned long* out) {
  DWORD errors = 0;
  COMSTAT status;
  if (!ClearCommError(port_handle(port), &errors, &status)) return comm_result(FALSE);
  *in = status.cbInQue;
  *out = status.cbOutQue;
  return 0;
}
ssize_t real_comm_read(intptr_t port, void* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  if (!ReadFile(port_handle(port), buf, want, &got, nullptr)) return fail_with_last_error();
  return static_cast<ssize_t>(got);
}
ssize_t real_comm_write(intptr_t port, const void* buf, size_t n) {
  DWORD done = 0;
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  if (!WriteFile(port_handle(port), buf, want, &done, nullptr)) return fail_with_last_error();
  return static_cast<ssize_t>(done);
}
int real_comm_drain(intptr_t port) { return comm_result(FlushFileBuffers(port_handle(port))); }
int real_comm_close(intptr_t port) { return CloseHandle(port_handle(port)) ? 0 : fail_with_last_error(); }
// Windows has no readiness wait for a pipe or file descriptor: a handle
// that took nothing is tried again after a moment.
int real_poll_one(int fd, int, int timeout_ms) {
  Sleep(fd < 0 ? static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms) : 1);
  return fd < 0 ? 0 : 1;
}

}  // namespace

const SysCalls kRealSysCalls = {KESTREL_SYS_CALLS(KESTREL_SYS_REAL)};

SysCalls sys = kRealSysCalls;

}  // namespace kestrel
