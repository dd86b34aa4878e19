#include "platform/standard_output.h"

namespace kestrel {

// In the browser standard output is the caller's record of the console, a
// device that takes a result as a terminal does.
bool standard_output_is_console() { return true; }

}  // namespace kestrel
