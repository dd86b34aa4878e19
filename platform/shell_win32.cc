#include <fcntl.h>
#include <io.h>

#include "platform/shell.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

bool g_channel_open = false;
constexpr int kShellFd = 3;

}  // namespace

// The _spawn family hands the caller's open C runtime descriptors to the
// child; descriptor 3 is the channel when it came with write access.
void shell_probe() {
  const int fl = sys.fcntl(kShellFd, F_GETFL, 0);
  g_channel_open = fl >= 0 && ((fl & O_ACCMODE) == O_WRONLY || (fl & O_ACCMODE) == O_RDWR);
  // The count byte and the text as they are, in whatever form the caller
  // opened the descriptor.
  if (g_channel_open) _setmode(kShellFd, _O_BINARY);
}

// A caller that closed the channel gets nothing; there is no one left to tell.
void shell_channel_write(const unsigned char* bytes, std::size_t n) {
  if (g_channel_open) static_cast<void>(write_all(kShellFd, bytes, n));
}

}  // namespace kestrel
