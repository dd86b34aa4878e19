#include "platform/critical.h"

namespace kestrel {

int g_error_indicator = 0;

void platform_install_critical_handler(CriticalErrorHandler) {}

}  // namespace kestrel
