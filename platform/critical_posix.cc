#include "platform/critical.h"

#include <signal.h>

namespace kestrel {

void platform_install_critical_handler() {
  // The one failing disk operation Linux answers by stopping the program: a
  // write past the file-size limit. Ignored, the write fails with EFBIG
  // instead and the run reports it like a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kestrel
