// The calls relative to an open directory, which Windows lacks: a
// directory opens as a descriptor that stands for its full path, and a name
// relative to it is that path and the name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/sys.h"
#include "platform/sys_win32.h"
#include "platform/win32.h"

namespace kestrel {

using win32::fail_with_last_error;

namespace {

// Directories opened as descriptors, with the full path each stands for:
// the calls relative to a directory name their file by that path.
std::map<int, std::wstring> g_directories;

// The path of `name` in the directory `dir` (AT_FDCWD: the current one).
bool path_at(int dir, const char* name, std::wstring& w) {
  if (!wide_path(name, w)) return false;
  if (dir == AT_FDCWD) return true;
  auto it = g_directories.find(dir);
  if (it == g_directories.end()) {
    errno = EBADF;
    return false;
  }
  std::wstring full = it->second;
  if (!full.empty() && full.back() != L'\\' && full.back() != L'/') full += L'\\';
  w = full + w;
  return true;
}

int open_directory(const std::wstring& w) {
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_with_last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    errno = ENOTDIR;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), O_RDONLY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH * 4, full, nullptr);
  g_directories[fd] = n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : w;
  return fd;
}

}  // namespace

void forget_directory(int fd) { g_directories.erase(fd); }

int real_openat(int dir, const char* name, int flags, mode_t mode) {
  std::wstring w;
  if (!path_at(dir, name, w)) return -1;
  if ((flags & O_DIRECTORY) != 0) return open_directory(w);
  return real_open(win32::to_utf8(w).c_str(), flags, mode);
}

// Windows links are not followed by name: every name is the file itself.
ssize_t real_readlinkat(int, const char*, char*, size_t) {
  errno = EINVAL;
  return -1;
}

int real_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  std::wstring wf, wt;
  if (!path_at(from_dir, from, wf) || !path_at(to_dir, to, wt)) return -1;
  // One step, written through to the disk before it returns. A file that
  // another program has open for a moment (another run looking at it, a
  // virus scanner, an indexer) cannot be replaced in that moment: the
  // rename is tried again for about two seconds.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD e = GetLastError();
    const bool busy = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == 100) return fail_with_last_error();
    Sleep(20);
  }
}

int real_unlinkat(int dir, const char* name, int) {
  std::wstring w;
  if (!path_at(dir, name, w)) return -1;
  return DeleteFileW(w.c_str()) ? 0 : fail_with_last_error();
}

int real_fstatat(int dir, const char* name, FileStat* st, int) {
  std::wstring w;
  if (!path_at(dir, name, w)) return -1;
  return real_stat(win32::to_utf8(w).c_str(), st);
}

ssize_t real_read_names(int dir, char* buf, size_t n) {
  std::wstring w;
  if (!path_at(dir, "*", w)) return -1;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(w.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return fail_with_last_error();
  std::size_t used = 0;
  do {
    const std::string name = win32::to_utf8(found.cFileName);
    if (used + name.size() + 1 > n) {
      FindClose(h);
      errno = ERANGE;
      return -1;
    }
    std::memcpy(buf + used, name.c_str(), name.size() + 1);
    used += name.size() + 1;
  } while (FindNextFileW(h, &found));
  const DWORD last = GetLastError();
  FindClose(h);
  if (last != ERROR_NO_MORE_FILES) {
    SetLastError(last);
    return fail_with_last_error();
  }
  return static_cast<ssize_t>(used);
}

}  // namespace kestrel
