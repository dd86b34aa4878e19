#include "platform/process.h"

namespace kestrel {

// A Linux process starts with its words as the system gave them and the
// file-creation mask its caller set: there is nothing to make of them.
void process_arguments(int&, char**&) {}

}  // namespace kestrel
