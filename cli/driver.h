// The run: parse the command line, choose the job, open source and output,
// call the job's operations, replace the target when source and target are
// one file, and turn every failure into one numbered message.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

struct MemoryFile;

// The process's run: "--each", "--info" or a transfer command as the first
// word, else one job. Returns the exit status: 0 for a job done, else the
// failure's message number (a run of "--each" whose words are wrong ends
// the process with it instead). Everything a job opened, made or locked is
// given up again before it returns, so that a run may follow it in the same
// process (the browser module's instance serves one run after another).
int run(int argc, char** argv);

// One job from the command line's words (argv[0] the program's name), within
// the process: the banner and its message shown, and everything it opened,
// made or locked given up again. Returns the exit status. Runs may follow
// each other any number of times. The words are changed as parse_options
// and the message change them. What the process prepares once before its
// first file (standard descriptors, the shell channel, the critical-error
// mode) is `run`'s, not this.
int run_in_process(int argc, char** argv);

// A job on bytes in memory, for a file on its way to or from a calculator:
// `words` are the program's name, a source word (it names the file in
// messages and an APP entry) and the option words; the source is `in`, the
// result goes to `out` as it would go to standard output. A failure shows
// its message and English line as a run does. Returns the exit status.
int run_in_memory(const std::vector<std::string>& words, MemoryFile& in, MemoryFile& out);

// Whether a name that came with the data (a capture's first line, a file
// name from a calculator) may be used as a file name here: not empty, no
// leading ".", no control byte, no path separator.
bool plain_file_name(const char* name);

}  // namespace kestrel
