// The end of the process. Whatever way a run ends, buffered output is written,
// every open stream is closed and every temporary file still standing is
// removed; `fail` relies on this, nothing unwinds.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

struct Stream;

// The command words as kestrel reads them, UTF-8 on every system: on
// Windows they are taken again from the wide-character command line (the
// C runtime's own words are in the ANSI code page and lose what it cannot
// hold); elsewhere they are left as they came.
void process_arguments(int& argc, char**& argv);
// How the user writes a path here, for texts that show examples: with a
// drive letter and a backslash on Windows, from the root "/" elsewhere.
enum class PathStyle { posix, windows };
PathStyle path_style();

// The file words one word of a run over many files stands for. On Windows,
// whose shell leaves wildcards to the program, a word with * or ? in its
// last part stands for the names of files it matches in its folder, in the
// order the system lists them, or for itself when it matches none (so that
// opening it fails by that word). Elsewhere the shell has expanded them:
// the word stands for itself.
std::vector<std::string> expand_file_word(const std::string& word);

// Opens each of descriptors 0, 1 and 2 that the caller left closed on the
// null device, so that no file this run opens can take its number (and a
// target word naming standard output then names the null device).
void process_open_standard_descriptors();
// Whether descriptor 1 was found closed there: a result for standard output
// would be lost.
bool process_standard_output_closed();
// The same for descriptor 0, 1 or 2: a target word naming it names the
// null device, where a result would be lost.
bool process_standard_descriptor_closed(int fd);
struct TempFile;

void process_track_stream(Stream* s);
void process_untrack_stream(Stream* s);
void process_track_temp(TempFile* t);
void process_untrack_temp(TempFile* t);

// Flushes and closes the tracked streams, removes the tracked temporary
// files, writes the console's buffer and ends the process with status.
[[noreturn]] void process_exit(int status);

// Same clean-up without ending the process (tests that run jobs in-process).
void process_cleanup();

}  // namespace kestrel
