#include <cstring>

#include "platform/console.h"
#include "platform/notes.h"
#include "platform/write_all.h"

namespace kestrel {

std::string system_error_text(int code) { return code == 0 ? std::string() : std::string(std::strerror(code)); }

void note_write(std::string_view line) {
  note_progress_end();
  console_flush();
  std::string text(line);
  text += '\n';
  // A standard error that cannot take the line leaves no one to tell.
  static_cast<void>(write_all(2, text.data(), text.size()));
}

}  // namespace kestrel
