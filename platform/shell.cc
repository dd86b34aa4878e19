#include "platform/shell.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"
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

void shell_hand_back(const char* text, std::size_t n) {
  if (!g_channel_open) return;
  unsigned char area[1 + kShellAreaText];
  if (n > kShellAreaText) {
    std::memcpy(area + 1, text, kShellAreaText - 1);
    area[kShellAreaText] = static_cast<unsigned char>(text[n - 1]);
    n = kShellAreaText;
  } else {
    std::memcpy(area + 1, text, n);
  }
  area[0] = static_cast<unsigned char>(n);
  // A caller that closed the channel gets nothing; there is no one left to tell.
  static_cast<void>(write_all(kShellFd, area, n + 1));
}

}  // namespace kestrel
