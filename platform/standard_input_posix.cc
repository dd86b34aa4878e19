/*
 * Duplicates descriptor 0 at the lowest free number from 3, close-on-exec.
 */
#include <fcntl.h>

#include "platform/standard_input.h"

namespace kestrel {

int standard_input_copy() { return fcntl(0, F_DUPFD_CLOEXEC, 3); }

}  // namespace kestrel
