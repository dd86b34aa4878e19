// Exclusive advisory locks for the jobs that read a file and replace it
// (merge, link, removal, in-place conversion). A run holds the lock from
// before it reads until after the rename, so a second run on the same file
// waits and then works on the first one's result instead of losing it.
#pragma once

#include <string>

#include "platform/replace.h"

namespace kestrel {

struct FileLock {
  int fd = -1;
  // What was locked: the file, or for a file not there yet the directory it
  // will be made in (unknown where the system's lock is no descriptor).
  FileIdentity id;
  // Said once on standard error when another run has held the lock for a
  // second (empty: nothing is said); the wait itself has no end, as for
  // any lock. Only where the lock is one on the file itself.
  std::string waiting_line;
};

// Waits for the lock on the file `path` names (symbolic links followed), or
// on the directory the file will be made in (links followed there too)
// while there is no such file, and returns once `path` still names what was
// locked: a run that replaced the file meanwhile is waited for again on its
// result. A path that names something else after every lock, round after
// round (a directory descriptor that takes the very number the path names),
// is given up (see lock_gave_up). On a failure errno is set and nothing is
// held.
enum class LockResult { held, failed };
[[nodiscard]] LockResult lock_file(FileLock& l, const char* path);

// After lock_file failed: whether it gave up on a path that never settled
// (rather than a file or directory that could not be opened).
bool lock_gave_up();

// Gives the lock up (the end of the process does so too).
void unlock_file(FileLock& l);

}  // namespace kestrel
