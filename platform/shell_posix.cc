#include <fcntl.h>

#include "platform/shell.h"
#include "platform/write_all.h"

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
  // A caller that closed the channel gets nothing; there is no one left to tell.
  if (g_channel_open) static_cast<void>(write_all(kShellFd, bytes, n));
}

}  // namespace kestrel
