#include "platform/standard_output.h"
#include "platform/sys.h"

namespace kestrel {

bool standard_output_is_console() {
#ifdef __EMSCRIPTEN__
  // In the browser standard output is the caller's record of the console,
  // a device that takes a result as a terminal does.
  return true;
#else
  return sys.isatty(1) == 1;
#endif
}

}  // namespace kestrel
