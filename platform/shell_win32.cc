#include <io.h>
#include <windows.h>

#include "platform/shell.h"

namespace kestrel {
namespace {

constexpr int kShellFd = 3;
HANDLE g_channel = INVALID_HANDLE_VALUE;

}  // namespace

// The _spawn family hands the caller's open C runtime descriptors to the
// child; descriptor 3 is the channel when it came with write access. A
// write of no bytes asks for that access without writing anything.
void shell_probe() {
  g_channel = INVALID_HANDLE_VALUE;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(kShellFd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  DWORD written = 0;
  char none = 0;
  if (WriteFile(h, &none, 0, &written, nullptr)) g_channel = h;
}

void shell_channel_write(const unsigned char* bytes, std::size_t n) {
  if (g_channel == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < n) {
    DWORD w = 0;
    if (!WriteFile(g_channel, bytes + done, static_cast<DWORD>(n - done), &w, nullptr) || w == 0) return;
    done += w;
  }
}

}  // namespace kestrel
