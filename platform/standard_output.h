// Standard output as a target. A target word that names the file open on
// descriptor 1 (/dev/stdout, /dev/fd/1, /proc/self/fd/1, or that file under
// its own name) is written through that descriptor from where it stands:
// never reopened, emptied or replaced, so that ">>" appends. The result is
// built in a nameless temporary and goes there only once the job has
// succeeded: a failed job writes nothing to standard output. The console
// then speaks on standard error, so that no banner or message lands in the
// data.
#pragma once

#include "platform/output.h"

namespace kestrel {

// Whether the word names the file open on descriptor 1: a file, a pipe or a
// terminal (a device such as /dev/null is written to as any target).
bool names_standard_output(const char* word);

// The descriptor a word names itself (/dev/stdin, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link to one of them), whatever file is open on it,
// when it is open; else -1. Such a word is never a path to follow: its
// link's text is only a description of the file (" (deleted)", "pipe:[…]").
int named_descriptor(const char* word);

// Whether the word names descriptor 1 itself, whatever file is open on it.
bool names_descriptor_one(const char* word);

// Opens `out` on a nameless temporary whose content output_commit writes
// through a copy of the open descriptor `fd`, where it then stands, as for
// standard output; the console stays where it is. Opened, or failed with
// errno set.
[[nodiscard]] OutputOpen take_descriptor_output(Output& o, Stream& out, int fd);

// Whether `in` reads the file that `o`, taken from standard output, writes.
bool reads_standard_output(const Stream& in, const Output& o);

// Opens `out` on a nameless temporary whose content output_commit copies to
// the file of descriptor 1, where that file then stands, and turns
// descriptor 1 to standard error for the console from now on. Opened, or
// failed with errno set.
[[nodiscard]] OutputOpen take_standard_output(Output& o, Stream& out);

// Each system's form: whether descriptor 1 is the console.
bool standard_output_is_console();

}  // namespace kestrel
