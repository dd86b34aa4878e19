#include <windows.h>

#include "platform/critical.h"

namespace kestrel {

// Windows asks the user about a drive with no medium or a missing drive
// letter unless told not to; told so, the call fails with its error, which
// the job then reports as its message.
void platform_install_critical_handler() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace kestrel
