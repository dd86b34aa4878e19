// The run: parse the command line, choose the job, open source and output,
// call the job's operations, replace the target when source and target are
// one file, and turn every failure into one numbered message.
#pragma once

namespace kestrel {

// Returns 0; every failure ends the process inside fail.
int run(int argc, char** argv);

}  // namespace kestrel
