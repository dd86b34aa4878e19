#include <direct.h>
#include <windows.h>

#include <cstring>

#include "platform/dos.h"
#include "platform/sys.h"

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
  char cwd[MAX_PATH * 12];
  if (sys.getcwd(cwd, sizeof cwd) == nullptr) return -1;
  // "X:\dir\sub": below the root of a drive; a network path has no drive.
  if (cwd[0] == '\0' || cwd[1] != ':' || cwd[2] != '\\') return -1;
  const char* below = cwd + 3;
  std::size_t len = std::strlen(below);
  if (len > 0 && below[len - 1] == '\\') --len;
  if (len >= size) return -1;
  std::memcpy(buf, below, len);
  buf[len] = '\0';
  return 0;
}

}  // namespace

const DosCalls kSystemDosCalls = {win_current_drive, win_select_drive, win_current_directory, '\\'};
DosCalls dos = kSystemDosCalls;

}  // namespace kestrel
