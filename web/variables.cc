// The variables of an APP file, for the page's list and the module's
// variables(): one console line per "/Var " line, the name as written,
// followed by a tab and the path for a linked entry. Read with the same
// line pieces and name rules as every APP job, so that the list holds
// exactly the names those jobs find.
#include <string_view>

#include "app/names.h"
#include "platform/console.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

Stream g_app;

std::string_view without_line_end(std::string_view s) {
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.ends_with('\r')) s.remove_suffix(1);
  return s;
}

}  // namespace
}  // namespace kestrel

// 0: the list is on the console; 1: no file, a read error, or no "/Var " line.
extern "C" __attribute__((used, visibility("default"))) int kestrel_variables(const char* path) {
  using namespace kestrel;
  if (stream_open(g_app, path, OpenMode::read) != 0) return 1;
  bool any = false;
  bool open_entry = false;  // the last line was a "/Var " line
  LinePiece p;
  while (read_piece(g_app, p)) {
    const std::string_view text(p.text, p.len);
    if (p.starts_line && open_entry && starts_with_word(text, "/Link ")) {
      console_write_raw("\t");
      console_write_raw(without_line_end(text.substr(6)));
    }
    if (!p.starts_line) continue;
    if (open_entry) console_write_raw("\n");
    open_entry = starts_with_word(text, "/Var ");
    if (open_entry) {
      any = true;
      console_write_raw(without_line_end(text.substr(5)));
    }
  }
  if (open_entry) console_write_raw("\n");
  console_flush();
  const bool failed = g_app.failed;
  static_cast<void>(stream_close(g_app));
  return any && !failed ? 0 : 1;
}
