#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {

// A console takes characters, so the code page it was set to never matters.
// Descriptor 1 is asked, not the process's handle: the console may have
// moved to standard error.
ConsoleForm console_form() { return sys.isatty(1) == 1 ? ConsoleForm::utf8 : ConsoleForm::cp437_crlf; }

void console_out(const char* bytes, std::size_t n) {
  if (n == 0) return;
  // The line ends are written as such: the descriptor must not add its own
  // (asked every time, since descriptor 1 may have turned to standard error).
  _setmode(1, _O_BINARY);
  // Bytes that are no UTF-8 cannot be shown as characters; they go out as
  // they are. A console that cannot take the text leaves no one to tell.
  if (sys.isatty(1) == 1 && (sys.write_console(1, bytes, n) >= 0 || errno != EILSEQ)) return;
  static_cast<void>(write_all(1, bytes, n));
}

}  // namespace kestrel
