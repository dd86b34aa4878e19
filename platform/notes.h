// What kestrel adds to a message: one English line on standard error that
// says why, in the system's own words where a system call failed. The
// message itself and standard output stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// The error number of the system call that has just failed (0 when none
// is recorded); held by the caller as an opaque code for system_error_text.
int last_system_error();

// The system's own reason for an error number: "No space left on device",
// "Permission denied", "Is a directory", "No such file or directory"; the
// same words on every system. Empty for 0.
std::string system_error_text(int code);

// The error number that says why `path` is no file to read, for a refusal
// that no system call reported: "Is a directory" for a directory, else 0.
int refusal_error(const char* path);

// Writes `line` and a line end to standard error, after what the console
// holds so far (so the message stands before its explanation) and after the
// end of a progress line that stands there.
void note_write(std::string_view line);

// Whether standard error is a terminal (on Windows: the console), where a
// progress line may be written over again and again.
bool standard_error_is_terminal();

// Writes `line` over the line standard error's cursor stands on, without a
// line end: a progress line on a terminal. An empty line clears it.
void note_progress(std::string_view line);

// Ends the progress line that stands on standard error, if one does: what
// comes next begins a line of its own.
void note_progress_end();

}  // namespace kestrel
