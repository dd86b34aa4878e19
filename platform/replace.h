// Replacing a file without ever losing it. The new content is written to a
// temporary file in the target's own directory (beside the file a symbolic
// link points to), created exclusively and readable by the owner only; at
// the end it is flushed, synced, closed, given the target's permission bits
// and owner, and renamed over the target, and the directory is synced. Until
// the rename the target is untouched; on every other way out (a failure, the
// end of the process, SIGINT, SIGTERM, SIGHUP) the temporary file is removed.
#pragma once

#include <climits>

namespace kestrel {

struct Stream;

struct TempFile {
  bool active = false;
  char path[PATH_MAX];    // the temporary file
  char target[PATH_MAX];  // the file it will replace, symbolic links resolved
};

// Refuses a target that exists and may not be written, then creates the
// temporary file and opens `out` on it for reading and writing.
// 0 on success; -1 with errno set, nothing created.
[[nodiscard]] int temp_create(TempFile& t, const char* target_word, Stream& out);

// Closes `out` and renames the temporary file over the target.
// 0 on success; -1 with errno set, the temporary file removed and the target
// as it was.
[[nodiscard]] int temp_commit(TempFile& t, Stream& out);

// Closes `out` if open and removes the temporary file.
void temp_discard(TempFile& t, Stream& out);

// Removes the temporary file only (process end).
void temp_remove(TempFile& t);

}  // namespace kestrel
