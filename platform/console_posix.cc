#include "platform/console.h"
#include "platform/write_all.h"

namespace kestrel {

ConsoleForm console_form() { return ConsoleForm::utf8; }

// A console that cannot take the text leaves no one to tell.
void console_out(const char* bytes, std::size_t n) { static_cast<void>(write_all(1, bytes, n)); }

}  // namespace kestrel
