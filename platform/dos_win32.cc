#include <direct.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/win32.h"

namespace kestrel {
namespace {

// Windows keeps a current directory for every drive; selecting a drive
// makes its own one current, as DOS did.
int win_current_drive() { return _getdrive(); }

// A number that names no drive changes nothing, and nothing is reported.
void win_select_drive(int drive) {
  if (drive >= 1 && drive <= 26) (void)_chdrive(drive);
}

int win_current_directory(char* buf, std::size_t size) {
  wchar_t cwd[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(sizeof cwd / sizeof cwd[0]), cwd);
  if (n == 0 || n >= sizeof cwd / sizeof cwd[0]) return -1;
  // "X:\dir\sub": below the root of a drive; a network path has no drive.
  if (n < 3 || cwd[1] != L':' || cwd[2] != L'\\') return -1;
  const std::string below = win32::to_utf8(std::wstring_view(cwd + 3, n - 3));
  std::size_t len = below.size();
  if (len > 0 && below[len - 1] == '\\') --len;
  if (len >= size) return -1;
  std::memcpy(buf, below.data(), len);
  buf[len] = '\0';
  return 0;
}

}  // namespace

const DosCalls kSystemDosCalls = {win_current_drive, win_select_drive, win_current_directory, '\\'};
DosCalls dos = kSystemDosCalls;

}  // namespace kestrel
