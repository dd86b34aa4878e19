// Replacing a file without ever losing it. The new content is written to a
// temporary file in the target's own directory (beside the file a symbolic
// link points to), created exclusively under a random name and readable by
// the owner only; at the end it is given the target's owner, group,
// permission bits, access ACL and user.* attributes, flushed (and, when
// asked for, synced), closed and renamed over the target, once its name is
// seen to be still the file the caller read (see FileIdentity). Until the rename the target is untouched; on every other
// way out (a failure, the end of the process, SIGINT, SIGTERM, SIGHUP; on
// Windows Ctrl-C, Ctrl-Break and the console window closed) the temporary
// file is removed. Symbolic links are followed one step at a time
// relative to an open directory, so a path longer than the system's path
// limit is no reason to replace the link itself. Windows has no owner or
// permission bits to give but the read-only attribute, and follows no link.
#pragma once

namespace kestrel {

struct Stream;

inline constexpr int kFileNameSize = 256;  // one path component and its zero
inline constexpr int kTempNameSize = 32;

// What a replaced name must still be when the temporary is made and when it
// is put in place: the file that was read and locked, or, for a file not
// there yet, no file at all in the directory that was locked. A name that
// is something else by then (a directory link turned meanwhile, a file put
// in its place) is not replaced: EBUSY, the temporary removed.
struct FileIdentity {
  bool known = false;
  bool missing = false;  // dev and ino are those of the directory
  unsigned long long dev = 0;
  unsigned long long ino = 0;
};

struct TempFile {
  bool active = false;
  bool synced = true;  // sync file and directory before and after the rename
  // The word's own last component is the name, never followed: a link, a
  // FIFO, a device or a directory standing there is refused (ELOOP, EEXIST,
  // EISDIR), and what stands there when the temporary is made (a regular
  // file or nothing) must stand there still at the rename.
  bool no_follow = false;
  FileIdentity expect;       // filled by the caller, or by no_follow
  int dir = -1;              // the directory holding target and temporary
  char name[kFileNameSize];  // the target's name in it, symbolic links followed
  char temp[kTempNameSize];  // the temporary's name in it
};

// Refuses a target that exists and may not be written, then creates the
// temporary file, gives it the target's owner and group (EPERM when that is
// not possible: nothing is left) and opens `out` on it for reading and writing. `synced`:
// the result is flushed to the disk before and after the rename (the old
// content exists nowhere else).
// failed leaves errno set and nothing created.
enum class TempCreate { created, failed };
[[nodiscard]] TempCreate temp_create(TempFile& t, const char* target_word, Stream& out, bool synced = true);

// Closes `out` and renames the temporary file over the target. A target
// whose owner and group the replacement cannot be given is not replaced
// (EPERM): who owns a file never changes by converting it.
// failed leaves errno set, the temporary file removed and the target as it
// was.
enum class TempCommit { committed, failed };
[[nodiscard]] TempCommit temp_commit(TempFile& t, Stream& out);

// Closes `out` if open and removes the temporary file.
void temp_discard(TempFile& t, Stream& out);

// Removes the temporary file only (process end).
void temp_remove(TempFile& t);

// POSIX: removes every temporary file still standing, from within a signal
// handler (it makes only async-signal-safe calls): for a handler of another
// part that ends the process itself (the serial port's, on a second Ctrl-C).
void temp_remove_all_on_signal();

// Shared by each system's form of the above.
// Creates the temporary under a fresh random name in `t`'s directory,
// owner-only, and tracks it for removal: its descriptor, or -1 with errno set.
int temp_open_new(TempFile& t);
// Closes the directory, errno kept: the way out of a failed step.
void temp_fail(TempFile& t);
// Whether the name in `t`'s directory is still what `t.expect` says (always
// when nothing is expected); failed leaves errno set, EBUSY when it is not.
enum class NameCheck { as_expected, failed };
[[nodiscard]] NameCheck temp_check_name(const TempFile& t);
// Refuses a target that may not be replaced (see TempFile::no_follow and
// TempFile::expect); refused leaves errno set.
enum class TargetCheck { accepted, refused };
[[nodiscard]] TargetCheck temp_check_target(TempFile& t);
// Each system's form: the directory and name of the file a word finally
// names, symbolic links followed (with `t.no_follow` the last component is
// taken as it is), in `t.dir` and `t.name`; failed leaves errno set and
// nothing open.
enum class TempResolve { resolved, failed };
[[nodiscard]] TempResolve temp_resolve(const char* word, TempFile& t);
// Each system's form: an interrupt no longer removes `t`'s temporary; the
// temporary open on `fd` is given what the target has of owner, group and
// permissions (0, or the errno of the failure); the directory's entries
// are written to the disk.
void temp_disarm(const TempFile& t);
[[nodiscard]] int temp_keep_attributes(const TempFile& t, int fd);
void temp_sync_directory(const TempFile& t);

}  // namespace kestrel
