// The source of a job: locked when it is replaced, opened, spooled when
// it can be read only once.
#pragma once

#include "cli/run.h"

namespace kestrel::cli {

// A job that reads the file it replaces holds it locked from before it
// reads until after the rename, so that parallel runs on one file take
// turns instead of losing each other's work.
void lock_replaced_file(Run& r, const char* word, char* shown);

// The refusal of a replacement whose lock could not be taken.
bool lock_held(Run& r);

// Only a regular file can be read from its start again: a pipe, FIFO or
// terminal is read to its end into a temporary file first, and then it is
// no file that the target could replace. No other kind of file is a source.
bool open_source(Run& r);

}  // namespace kestrel::cli
