// The run: parse the command line, choose the job, open source and output,
// call the job's operations, replace the target when source and target are
// one file, and turn every failure into one numbered message.
#pragma once

namespace kestrel {

// The process's run: "--each" and "--info" as the first word, else one job.
// Returns 0; a failure ends the process with its message number.
int run(int argc, char** argv);

// One job from the command line's words (argv[0] the program's name), within
// the process: the banner and its message shown, and everything it opened,
// made or locked given up again. Returns the exit status. Runs may follow
// each other any number of times. The words are changed as parse_options
// and the message change them. What the process prepares once before its
// first file (standard descriptors, the shell channel, the critical-error
// mode) is `run`'s, not this.
int run_in_process(int argc, char** argv);

}  // namespace kestrel
