// The source of a job: locked when it is replaced, opened, spooled when
// it can be read only once.
#pragma once

#include "cli/run.h"

namespace kestrel::cli {

// A job that reads the file it replaces holds it locked from before it
// reads until after the rename, so that parallel runs on one file take
// turns instead of losing each other's work.
void lock_replaced_file(Run& r, const char* word, char* shown);

// A job that replaces the file it reads does so by the file's name: a
// descriptor named in its place (/dev/stdin) must have one, and it must be
// the very file open there. A file deleted since has none; nothing is made
// under the text its link shows. (A pipe, FIFO, socket or terminal is
// refused as a source in place anyway, by open_source.)
bool check_descriptor_has_name(Run& r);

// The refusal, with its line, of a file that another program replaced
// after this run locked it.
[[nodiscard]] bool changed_meanwhile(Run& r, char* word);

// The refusal of a replacement whose lock could not be taken.
bool lock_held(Run& r);

// Only a regular file can be read from its start again: a pipe, FIFO or
// terminal is read to its end into a temporary file first, and then it is
// no file that the target could replace. No other kind of file is a source.
bool open_source(Run& r);

}  // namespace kestrel::cli
