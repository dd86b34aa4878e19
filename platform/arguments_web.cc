#include "platform/process.h"
#include "platform/sys.h"

namespace kestrel {

// The browser's C library starts a process with the file-creation mask
// 0777, which would give every new file no permission at all; a new file
// there gets what it gets under a usual login shell.
void process_arguments(int&, char**&) { sys.umask(022); }

}  // namespace kestrel
