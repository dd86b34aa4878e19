#include "cli/info.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/names.h"
#include "cli/explain.h"
#include "codec/header.h"
#include "platform/console.h"
#include "platform/notes.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

Stream g_file;

struct Variable {
  std::string name;
  std::string link;  // the path of a linked entry, empty for a body
  bool linked = false;
  std::int64_t body = 0;
};

struct AppFile {
  bool is_app = false;
  std::string angle, fraction_mark;
  std::vector<Variable> vars;
};

// A directive's value: the rest of the line, without its line end.
std::string value_after(const LinePiece& p, std::size_t skip) {
  std::string_view v(p.text, p.len);
  v.remove_prefix(skip);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return std::string(v);
}

// An APP file begins with "//" or holds "/Var " lines; a body is every
// byte of an entry after its "/Var " (and "/Link ") line, less a final Ctrl-Z.
AppFile read_app(Stream& s) {
  AppFile app;
  LinePiece p;
  bool first = true;
  bool in_head = true;
  Variable* current = nullptr;
  bool directives = false;  // the entry's directive lines are still being read
  bool ctrl_z = false;      // the last piece read ends with Ctrl-Z
  while (read_piece(s, p)) {
    std::string_view text(p.text, p.len);
    ctrl_z = p.len > 0 && p.text[p.len - 1] == '\x1a';
    if (first && starts_with_word(text, "//")) app.is_app = true;
    first = false;
    if (p.starts_line && starts_with_word(text, "//")) {
      current = nullptr;
      continue;
    }
    if (p.starts_line && starts_with_word(text, "/Var ")) {
      app.is_app = true;
      in_head = false;
      Variable v;
      v.name = value_after(p, 5);
      app.vars.push_back(v);
      current = &app.vars.back();
      directives = true;
      continue;
    }
    if (current != nullptr && directives && p.starts_line && starts_with_word(text, "/Link ")) {
      current->linked = true;
      current->link = value_after(p, 6);
      continue;
    }
    directives = false;
    if (in_head && p.starts_line && starts_with_word(text, "/Angle ")) app.angle = value_after(p, 7);
    if (in_head && p.starts_line && starts_with_word(text, "/FractionMark ")) app.fraction_mark = value_after(p, 14);
    if (current != nullptr) current->body += static_cast<std::int64_t>(p.len);
  }
  // A final Ctrl-Z ends the file, not the last body.
  if (ctrl_z && !app.vars.empty() && app.vars.back().body > 0) --app.vars.back().body;
  return app;
}

void say(const std::string& text) { console_write_raw(text); }

void show_app(const char* word, const AppFile& app) {
  std::string text = std::string(word) + ": APP file";
  if (!app.angle.empty()) text += ", angle " + app.angle;
  if (!app.fraction_mark.empty()) text += ", fraction mark " + app.fraction_mark;
  text += ", " + std::to_string(app.vars.size()) + (app.vars.size() == 1 ? " variable\n" : " variables\n");
  std::size_t width = 0;
  for (const Variable& v : app.vars) width = std::max(width, v.name.size());
  for (const Variable& v : app.vars) {
    text += "  " + v.name + std::string(width - v.name.size() + 2, ' ');
    text += v.linked ? "linked to " + v.link : std::to_string(v.body) + (v.body == 1 ? " byte" : " bytes");
    text += "\n";
  }
  say(text);
}

// False when the file could not be read.
bool show_file(const char* word) {
  if (stream_open(g_file, word, OpenMode::read) != 0) {
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(last_system_error()));
    return false;
  }
  const AppFile app = read_app(g_file);
  stream_seek(g_file, 0);
  HeaderFields h;
  const bool header = !g_file.failed && parse_header(g_file, h) == 0;
  const HeaderSearch search = header || g_file.failed ? HeaderSearch{} : search_header(g_file, 0);
  const bool utf8 = !g_file.failed && looks_like_utf8_text(g_file);
  if (g_file.failed) {
    const int err = g_file.err;
    stream_close(g_file);
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(err));
    return false;
  }
  stream_close(g_file);
  if (app.is_app) {
    show_app(word, app);
  } else if (header) {
    std::string text = std::string(word) + ": transfer file, mode " + h.mode_digit + ", angle " + h.angle_letter +
                       ", fraction mark " + h.fraction_mark;
    if (utf8) text += ", text in UTF-8 (read it with /FROMUTF8)";
    say(text + "\n");
  } else if (search.after_mark) {
    say(std::string(word) + ": transfer file in UTF-8 behind a byte-order mark (read it with /FROMUTF8)\n");
  } else if (search.empty) {
    say(std::string(word) + ": empty, no transfer header\n");
  } else {
    std::string text = std::string(word) + ": no transfer header";
    if (search.header_line > 0) text += ", a header on line " + std::to_string(search.header_line);
    say(text + "\n");
  }
  return true;
}

}  // namespace

int run_info(int n, char** files) {
  bool all_read = true;
  for (int i = 0; i < n; ++i)
    if (!show_file(files[i])) all_read = false;
  console_flush();
  return all_read ? 0 : 2;
}

}  // namespace kestrel
