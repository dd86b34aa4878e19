// "--each": the one-file job for every file in turn.
#pragma once

#include "cli/run.h"

namespace kestrel::cli {

// "--each FILE... [options]": the one-word job for every file in turn.
// Returns the first failure's message number, 0 when every file was done.
int run_each(int argc, char** argv);

}  // namespace kestrel::cli
