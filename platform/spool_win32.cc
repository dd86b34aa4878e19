#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/spool.h"
#include "platform/sys.h"
#include "platform/win32.h"

namespace kestrel {

// A file in the user's temporary directory that the system deletes when
// its last handle closes, however the process ends.
int nameless_file() {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"kes", 0, name) == 0)
    return win32::fail_with_last_error();
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int r = win32::fail_with_last_error();
    DeleteFileW(name);
    return r;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), O_RDWR | O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

namespace {

// The console's names, letter case ignored.
bool names_console(const char* word) {
  std::wstring w;
  if (!win32::to_wide(word, w)) return false;
  return CompareStringOrdinal(w.c_str(), -1, L"CON", -1, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(w.c_str(), -1, L"CONIN$", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// A console counts as a terminal; NUL and the ports are devices like others.
SourceKind source_kind(int fd) {
  FileStat st;
  if (sys.fstat(fd, &st) != 0) return SourceKind::other;
  if (S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && win32::is_console(fd))) return SourceKind::once;
  return SourceKind::other;
}

SourceKind word_source_kind(const char* word) {
  FileStat st;
  if (sys.stat(word, &st) != 0 || S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode)) return SourceKind::once;
  if (S_ISCHR(st.st_mode) && names_console(word) && win32::is_console(0)) return SourceKind::once;
  return SourceKind::other;
}

}  // namespace kestrel
