#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/spool.h"
#include "platform/sys.h"
#include "platform/win32.h"

namespace kestrel {

// A file in the user's temporary directory that the system deletes when
// its last handle closes, however the process ends.
int nameless_file() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0) return win32::fail_with_last_error();
  if (n > MAX_PATH) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string path = win32::to_utf8(std::wstring_view(dir, n)) + "kesXXXXXX";
  return sys.mkostemp(path.data(), O_TEMPORARY);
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
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && sys.isatty(fd) == 1)) return SourceKind::once;
  return SourceKind::other;
}

const char* mode_not_read(unsigned mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a pipe, not read";
  if (S_ISCHR(mode)) return "a character device, not read";
  if (S_ISDIR(mode)) return "a directory, not read";
  return "no regular file, not read";
}

SourceKind word_source_kind(const char* word) {
  FileStat st;
  if (sys.stat(word, &st) != 0 || S_ISREG(st.st_mode)) return SourceKind::regular;
  if (S_ISFIFO(st.st_mode)) return SourceKind::once;
  if (S_ISCHR(st.st_mode) && names_console(word) && sys.isatty(0) == 1) return SourceKind::once;
  return SourceKind::other;
}

}  // namespace kestrel
