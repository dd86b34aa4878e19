#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shell.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

bool g_channel_open = false;
constexpr int kShellFd = 3;

}  // namespace

void shell_probe() {
  int fl = fcntl(kShellFd, F_GETFL);
  g_channel_open = fl >= 0 && ((fl & O_ACCMODE) == O_WRONLY || (fl & O_ACCMODE) == O_RDWR);
}

void shell_channel_write(const unsigned char* bytes, std::size_t n) {
  if (!g_channel_open) return;
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = sys.write(kShellFd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace kestrel
