/*
 * Counts descriptor 1 as the console only when sys.isatty returns 1.
 */
#include "platform/standard_output.h"
#include "platform/sys.h"

namespace kestrel {

bool standard_output_is_console() { return sys.isatty(1) == 1; }

}  // namespace kestrel
