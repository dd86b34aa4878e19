#include <fcntl.h>
#include <signal.h>

#include "platform/shell.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

bool g_channel_open = false;
constexpr int kShellFd = 3;

}  // namespace

void shell_probe() {
  const int fl = sys.fcntl(kShellFd, F_GETFL, 0);
  g_channel_open = fl >= 0 && ((fl & O_ACCMODE) == O_WRONLY || (fl & O_ACCMODE) == O_RDWR);
}

void shell_channel_write(const unsigned char* bytes, std::size_t n) {
  // A caller that closed the channel gets nothing; there is no one left to
  // tell, and a pipe nobody reads (EPIPE, SIGPIPE held off) is no reason to
  // end otherwise.
  if (!g_channel_open) return;
  struct sigaction ignore, old;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  ignore.sa_handler = SIG_IGN;
  const bool held = sigaction(SIGPIPE, &ignore, &old) == 0;
  static_cast<void>(write_all(kShellFd, bytes, n));
  if (held) sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace kestrel
