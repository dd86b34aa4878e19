/*
 * Asks the sys layer to duplicate descriptor 0, numbered from 3.
 */
#include "platform/standard_input.h"
#include "platform/sys.h"

namespace kestrel {

int standard_input_copy() { return sys.fcntl(0, F_DUPFD_CLOEXEC, 3); }

}  // namespace kestrel
