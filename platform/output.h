// Where a job's result goes, and what the driver needs to know about the
// paths it is given, in its own terms. A target that is a regular file or a
// new name is built in a temporary beside it and takes the target's place
// only when the job succeeds, so a failure leaves an existing target byte
// for byte and creates no new one; a target that no temporary beside it can
// replace, and standard output, get the result copied from a nameless
// temporary once the job has succeeded; a device or FIFO is written directly.
// Nothing above this layer needs to know the operating system's file types,
// flags or error numbers.
#pragma once

#include "platform/replace.h"

namespace kestrel {

struct Stream;

enum class PathKind {
  none,     // nothing by that name (yet)
  regular,  // a regular file, or a symbolic link to one
  other,    // a device, FIFO, directory or the like
  unknown,  // something that cannot be looked at
};

// What kind of file a path names, symbolic links followed.
PathKind path_kind(const char* path);
// Whether the word itself names a symbolic link (dangling or not).
bool path_is_link(const char* path);
// Whether two paths name one existing file.
bool same_existing_file(const char* a, const char* b);
// Whether an open stream reads the file a path names now.
bool stream_reads_path(const Stream& s, const char* path);
// Whether an existing file may be opened for reading.
bool path_readable(const char* path);
// Whether an open stream reads the file `id` names (always, when `id` is unknown).
bool stream_reads_identity(const Stream& s, const FileIdentity& id);
// Whether the word, its links followed, names the very file open on `fd` by
// a name in a directory: a file deleted since it was opened, a pipe and a
// socket have none, and a file put where its old name was is another.
bool descriptor_has_name(int fd, const char* word);
// Whether an existing file refuses to be written: a directory, or a regular
// file that cannot be opened for writing. A missing name does not.
bool path_refuses_writing(const char* path);

enum class OutputUse {
  // The target is apart from the source, whose content stays where it is:
  // no flush to the disk is needed before the rename, and an existing
  // target that no temporary can replace (its directory takes no new file,
  // or its owner could not be kept) gets the result copied into it from a
  // nameless temporary once the job has succeeded.
  separate,
  // As separate, for a name the data chose: the name itself is the target,
  // never followed, and it must be a regular file or new (a link, FIFO,
  // device or directory there is refused without being opened); what
  // stands there when the output opens must stand there at the rename.
  data_named,
  // The job reads the very file it replaces (in place, a merge): the result
  // is flushed to the disk before and after the rename, and the file is
  // never written directly.
  replace,
};

struct Output {
  TempFile temp;
  bool direct = false;  // a device or FIFO, written as the job goes
  // The descriptor the result is copied to from the nameless temporary
  // `out` is on (-1: none); emptied first when `truncate`.
  int copy_to = -1;
  bool truncate = false;
};

enum class OutputOpen {
  opened,
  refused,  // the target or its directory may not be written, or the target is no longer what was read
  failed,   // no temporary file could be made for another reason
};

// Opens `out` on the output for `target`: a device or FIFO directly, every
// other target through a temporary beside it. An existing target keeps its
// permission bits (without set-id bits), owner and group; a new one gets
// the mode the umask leaves; a target with other hard links is split off
// from them. `expect`, when known, is what the target's name must still be
// (the file read and locked): else refused, and the commit fails with EBUSY
// if it changes later. On a failure nothing is created and errno holds the
// system's reason.
[[nodiscard]] OutputOpen output_open(Output& o, const char* target, Stream& out, OutputUse use,
                                     const FileIdentity& expect = {});

// Builds the result in a nameless temporary for the open descriptor `fd`,
// where the commit copies it from where fd stands. Opened, or failed with
// errno set.
[[nodiscard]] OutputOpen output_open_copy(Output& o, int fd, Stream& out);

// Puts the finished result in place and closes `out`. On a failure errno
// is set, and a target written through a temporary is as it was.
enum class OutputCommit { done, failed };
[[nodiscard]] OutputCommit output_commit(Output& o, Stream& out);

// Drops the result: the temporary is removed and nothing is copied; a
// direct output is closed and keeps what was written to it.
void output_discard(Output& o, Stream& out);

}  // namespace kestrel
