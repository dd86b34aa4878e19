// The words a new user tries first: "--help", "-h" and "/?" show the usage
// text, "--version" the program's name and version. They count only as the
// single word of the command line; beside any other word the command line is
// read as always, and such a word is an unrecognised option or a file word.
#pragma once

#include <string>

namespace kestrel {

// English, plain ASCII, for a terminal: synopsis, one line per option word,
// exit codes, and in this system's forms how paths and pipes are written
// and where the manual is. A console text: redirected on Windows, its lines
// end in CR LF as the messages do.
std::string usage_text();

// True when argv holds exactly one of those words; its text has then been
// written to standard output (not yet flushed: the process end does that).
bool answer_help_or_version(int argc, char** argv);

}  // namespace kestrel
