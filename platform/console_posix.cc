#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/sys.h"

namespace kestrel {

ConsoleForm console_form() { return ConsoleForm::utf8; }

void console_out(const char* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = sys.write(1, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace kestrel
