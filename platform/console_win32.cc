#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/win32.h"
#include "platform/write_all.h"

namespace kestrel {
namespace {

// A console takes characters, so the code page it was set to never matters.
// Descriptor 1 is asked, not the process's handle: the console may have
// moved to standard error.
bool on_console(HANDLE* h) {
  *h = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  DWORD mode = 0;
  return *h != INVALID_HANDLE_VALUE && *h != nullptr && GetConsoleMode(*h, &mode);
}

}  // namespace

ConsoleForm console_form() {
  HANDLE h;
  return on_console(&h) ? ConsoleForm::utf8 : ConsoleForm::cp437_crlf;
}

void console_out(const char* bytes, std::size_t n) {
  if (n == 0) return;
  // The line ends are written as such: the descriptor must not add its own
  // (asked every time, since descriptor 1 may have turned to standard error).
  _setmode(1, _O_BINARY);
  HANDLE h;
  if (on_console(&h)) {
    std::wstring w;
    // Bytes that are no UTF-8 cannot be shown as characters; they go out as they are.
    if (win32::to_wide(std::string_view(bytes, n), w)) {
      std::size_t done = 0;
      while (done < w.size()) {
        DWORD k = 0;
        if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(w.size() - done), &k, nullptr) || k == 0) return;
        done += k;
      }
      return;
    }
  }
  // A console that cannot take the text leaves no one to tell.
  static_cast<void>(write_all(1, bytes, n));
}

}  // namespace kestrel
