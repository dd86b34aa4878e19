#include "app/listing.h"

#include <string_view>

#include "app/names.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

// A directive's value: the rest of its piece after `skip` bytes, less the
// line end (CR LF, LF alone, or CRs before it).
std::string value_after(std::string_view piece, std::size_t skip) {
  std::string_view v = piece.substr(skip);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

AppListing list_variables(Stream& in) {
  AppListing app;
  LinePiece p;
  bool first = true;
  ListedVariable* current = nullptr;  // the entry whose lines are being read
  bool after_var = false;             // the piece before this one was that entry's "/Var " line
  bool ctrl_z = false;                // the last piece read ends with Ctrl-Z
  bool in_body = false;               // and was counted into a body
  while (read_piece(in, p)) {
    const std::string_view text(p.text, p.len);
    const bool line = p.starts_line;
    const bool link_line = after_var && line && starts_with_word(text, "/Link ");
    after_var = false;
    ctrl_z = p.len > 0 && p.text[p.len - 1] == '\x1a';
    in_body = false;
    if (first && starts_with_word(text, "//")) app.is_app = true;
    first = false;
    if (line && starts_with_word(text, "//")) {
      current = nullptr;
    } else if (line && starts_with_word(text, "/Var ")) {
      app.is_app = true;
      current = &app.variables.emplace_back();
      std::string_view token;
      current->name = var_line_name(text.substr(5), token) ? std::string(token) : value_after(text, 5);
      after_var = true;
    } else if (link_line) {
      // The layout has one "/Link " line, the one right after its "/Var " line.
      current->linked = true;
      current->link = value_after(text, 6);
    } else if (current != nullptr) {
      current->body += static_cast<std::int64_t>(p.len);
      in_body = true;
    } else if (app.variables.empty() && line && starts_with_word(text, "/Angle ")) {
      app.angle = value_after(text, 7);
    } else if (app.variables.empty() && line && starts_with_word(text, "/FractionMark ")) {
      app.fraction_mark = value_after(text, 14);
    }
  }
  // A final Ctrl-Z ends the file, not the last body.
  if (ctrl_z && in_body) --current->body;
  return app;
}

std::size_t app_variable_count(Stream& in) {
  stream_seek(in, 0);
  if (stream_get(in) != '/' || stream_get(in) != '/') return 0;
  stream_seek(in, 0);
  return list_variables(in).variables.size();
}

}  // namespace kestrel
