#include "platform/critical.h"

#include <signal.h>

namespace kestrel {

int g_error_indicator = 0;

void platform_install_critical_handler(CriticalErrorHandler) {
  // The one failing disk operation Linux answers by stopping the program: a
  // write past the file-size limit. Ignored, the write fails with EFBIG
  // instead and the run reports it like a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kestrel
