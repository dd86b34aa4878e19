#include "platform/sys.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/win32.h"

namespace kestrel {
namespace {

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
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // A file created without write permission carries the read-only attribute.
  const DWORD attributes = (mode & S_IWRITE) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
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

ssize_t real_read(int fd, void* buf, size_t n) {
  const unsigned int chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
  return _read(fd, buf, chunk);
}

ssize_t real_write(int fd, const void* buf, size_t n) {
  const unsigned int chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
  return _write(fd, buf, chunk);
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

int real_close(int fd) { return _close(fd); }

// One step, written through to the disk before it returns.
int real_rename(const char* from, const char* to) {
  std::wstring wf, wt;
  if (!wide_path(from, wf) || !wide_path(to, wt)) return -1;
  if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return fail_with_last_error();
}

// Only the owner's write bit means anything: it is the read-only attribute.
int real_chmod(const char* path, mode_t mode) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return fail_with_last_error();
  DWORD na = (mode & S_IWRITE) != 0 ? (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (a | FILE_ATTRIBUTE_READONLY);
  if (na == 0) na = FILE_ATTRIBUTE_NORMAL;
  if (na == a) return 0;
  return SetFileAttributesW(w.c_str(), na) ? 0 : fail_with_last_error();
}

int real_chown(const char*, uid_t, gid_t) { return 0; }

int real_unlink(const char* path) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  return DeleteFileW(w.c_str()) ? 0 : fail_with_last_error();
}

// The POSIX file kinds: a disk file or directory, a character device (NUL,
// CON, a port), a pipe. A read-only attribute clears the write bits.
int fill_stat(HANDLE h, struct stat* st) {
  *st = {};
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: st->st_mode = S_IFCHR | 0666; return 0;
    case FILE_TYPE_PIPE: st->st_mode = _S_IFIFO | 0666; return 0;
    case FILE_TYPE_DISK: break;
    default: errno = EBADF; return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail_with_last_error();
  const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool ro = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->st_mode = static_cast<unsigned short>((dir ? S_IFDIR | 0111 : S_IFREG) | (ro ? 0444 : 0666));
  st->st_nlink = static_cast<short>(info.nNumberOfLinks);
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_size = static_cast<off_t>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return 0;
}

int real_stat(const char* path, struct stat* st) {
  std::wstring w;
  if (!wide_path(path, w)) return -1;
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_with_last_error();
  const int r = fill_stat(h, st);
  CloseHandle(h);
  return r;
}

int real_fstat(int fd, struct stat* st) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return fill_stat(h, st);
}

}  // namespace

const SysCalls kRealSysCalls = {
    real_open, real_read,  real_write,  real_lseek,  real_fsync, real_close,
    real_rename, real_chmod, real_chown, real_unlink, real_stat, real_fstat,
};

SysCalls sys = kRealSysCalls;

}  // namespace kestrel
