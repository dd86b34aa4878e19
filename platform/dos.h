// Drives and directories, the way same-file detection asks for them: a
// current drive (1 is A), selecting a drive, and the current directory of the
// current drive below its root. Windows has them for real, each drive with
// its own current directory, "\\" between names. Linux has no drive letters:
// the current drive is always C, selecting another one changes nothing, as
// for a drive that does not exist, and the directory comes from the system
// with "/" between names. Held in a record of function pointers so that
// tests can answer in DOS terms (drives D and E, backslashes).
#pragma once

#include <cstddef>

namespace kestrel {

struct DosCalls {
  int (*current_drive)();
  void (*select_drive)(int drive);
  // Writes the current directory of the current drive below its root, names
  // separated by `separator`, without leading or trailing separator (empty at
  // the root). 0 on success, -1 when it cannot be read or does not fit.
  int (*current_directory)(char* buf, std::size_t size);
  // The separator of the directory part form: "\\" under DOS and Windows, "/" on Linux.
  char separator;
};

extern DosCalls dos;
// The system's own answers.
extern const DosCalls kSystemDosCalls;

}  // namespace kestrel
