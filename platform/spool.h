// A source that can be read only once and in order (a pipe, a FIFO, a
// terminal) is first copied to its end into a temporary file, which the job
// then reads and seeks as it would a regular file. The temporary file has no
// name in any directory, so nothing of it is ever left behind, whatever way
// the process ends; it vanishes when its stream is closed.
#pragma once

namespace kestrel {

struct Stream;

enum class SourceKind {
  regular,  // a regular file: read where it is
  once,     // a pipe, a FIFO or a terminal: spooled first
  other,    // a directory, a device: no source
};

// The kind of file the open descriptor reads; `other` when it cannot be
// told. A socket is read once, as a pipe is: callers hand standard input over
// as either.
SourceKind source_kind(int fd);

// What the open descriptor is when it is no regular file, as a reason it is
// not read ("a FIFO, not read", "a character device, not read", …); nullptr
// for a regular file.
const char* kind_not_read(int fd);
// The same for the file a word names, looked at without opening it.
const char* word_kind_not_read(const char* word);
// The reason for a file of this mode (st_mode); nullptr for a regular file.
// Per system: the kinds each has, in its own words.
const char* mode_not_read(unsigned mode);

// What a source word names, looked at before it is opened, since opening a
// device may have effects of its own: a terminal counts only when it is the
// one standard input reads. A word that cannot be looked at counts as
// `regular`, so that opening it reports why.
SourceKind word_source_kind(const char* word);

enum class SpoolResult {
  done = 0,
  read_failed = 1,   // the source could not be read to its end
  no_temporary = 2,  // no temporary file could be made, or it could not take the bytes
};

// `src` is freshly opened on a source of kind `once`, nothing read from it.
// Reads it to its end into a new temporary file, closes it and puts `src` at
// the start of the temporary file, for reading only. On a failure `src`
// stays open on the source, with the errno of the failure in errno; the
// temporary file is gone.
[[nodiscard]] SpoolResult spool_source(Stream& src);

// Each system's form: a temporary file without a name in any directory,
// open for reading and writing, gone when closed; -1 with errno set.
int nameless_file();

}  // namespace kestrel
