// The command line of one job: the words read, checked and named, before
// any file is touched.
#pragma once

#include <string>
#include <vector>

#include "cli/run.h"

namespace kestrel::cli {

// Reads the options, keeping what each word looked like as typed.
bool parse_words(Run& r, std::vector<char*>& words, const std::vector<char*>& original);

// "-" names standard input as a source and standard output as a target.
bool is_dash(const char* word);

// No file word, an unrecognised word, and a capture written as an APP
// entry, which has no sound meaning: refused by the later option word.
bool check_words(Run& r, const std::vector<char*>& original);

// A target that is the program's own standard output takes descriptor 1
// before anything is printed: the result goes there, the console to
// standard error. Another descriptor the caller gave, named as the target
// (/dev/stderr, /dev/fd/4), is written through the same way, the console
// staying where it is. Neither holds entries that a merge could keep.
void take_standard_output_target(Run& r, const std::vector<char*>& words);

// The first word of the row that sets `flag`.
char* option_word(const std::vector<char*>& original, bool Options::*flag);

// An APP entry is always mode 3 and never UTF-8; a removal writes no
// characters; an HP 28 capture and an APP file are not text an editor wrote.
bool check_forms(Run& r, const std::vector<char*>& original);

// One file word converts in place; two words may still name one file.
void name_files(Run& r, std::vector<char*>& words);

// Parsing and the checks that need no file: what a run with these words
// would refuse before it touches anything.
bool read_command_line(Run& r, std::vector<char*>& words, const std::vector<char*>& original);

// The output mode settled: the APP defaults applied (mode 3, the variable
// named after the source), mode 0 for the UTF-8 form, then the range
// checked.
bool settle_mode(Run& r, std::vector<char*>& words, const std::vector<char*>& original);

// The words after the program's name, each as the user typed it.
std::vector<std::string> typed_words(const Run& r, const std::vector<char*>& original);

}  // namespace kestrel::cli
