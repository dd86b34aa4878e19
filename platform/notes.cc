#include "platform/notes.h"

#include <cerrno>

#include <string>

#include "platform/console.h"
#include "platform/sys.h"
#include "platform/write_all.h"

namespace kestrel {

int last_system_error() { return errno; }

int refusal_error(const char* path) {
  FileStat st;
  return sys.stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool standard_error_is_terminal() { return sys.isatty(2) == 1; }

namespace {
// A progress line stands without its line end until it is ended.
bool g_progress_open = false;
}  // namespace

void note_progress_end() {
  if (!g_progress_open) return;
  g_progress_open = false;
  note_write("");
}

void note_progress(std::string_view line) {
  console_flush();
  g_progress_open = true;
  // Back to the line's start, the text, and the rest of an older, longer
  // line blanked (a Windows console knows no erase sequence).
  constexpr std::size_t kWidth = 79;
  std::string text = "\r";
  text += line;
  if (line.size() < kWidth) text.append(kWidth - line.size(), ' ');
  text += '\r';
  text += line;
  static_cast<void>(write_all(2, text.data(), text.size()));
}

}  // namespace kestrel
