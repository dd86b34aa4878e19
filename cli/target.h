// The target of a job: the output opened (and a merge started), and
// committed once complete.
#pragma once

#include <cstddef>
#include <string>

#include "cli/run.h"

namespace kestrel::cli {

// "1 variable", "2 variables".
std::string variables_text(std::size_t n);

// A result for a standard output that was closed would be lost.
bool refuse_closed_output(Run& r);

// Every regular or new target is built in a temporary file beside it; a
// merge and a same-file job also flush it to the disk, since the old
// content exists nowhere else.
bool open_output(Run& r);

// A read error must not pass for the end of the text; the target is
// replaced only by a complete result.
bool finish_output(Run& r);

}  // namespace kestrel::cli
