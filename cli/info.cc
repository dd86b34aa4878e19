#include "cli/info.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/listing.h"
#include "cli/explain.h"
#include "codec/header.h"
#include "platform/console.h"
#include "platform/notes.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

void say(const std::string& text) { console_write_raw(text); }

void show_app(const char* word, const AppListing& app) {
  std::string text = std::string(word) + ": APP file";
  if (!app.angle.empty()) text += ", angle " + app.angle;
  if (!app.fraction_mark.empty()) text += ", fraction mark " + app.fraction_mark;
  text += ", " + std::to_string(app.variables.size()) + (app.variables.size() == 1 ? " variable\n" : " variables\n");
  std::size_t width = 0;
  for (const ListedVariable& v : app.variables) width = std::max(width, v.name.size());
  for (const ListedVariable& v : app.variables) {
    text += "  " + v.name + std::string(width - v.name.size() + 2, ' ');
    text += v.linked ? "linked to " + v.link : std::to_string(v.body) + (v.body == 1 ? " byte" : " bytes");
    text += "\n";
  }
  say(text);
}

// False when the file could not be read.
bool show_file(Stream& file, const char* word) {
  if (stream_open(file, word, OpenMode::read) != 0) {
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(last_system_error()));
    return false;
  }
  const AppListing app = list_variables(file);
  stream_seek(file, 0);
  HeaderFields h;
  const bool header = !file.failed && parse_header(file, h) == 0;
  const HeaderSearch search = header || file.failed ? HeaderSearch{} : search_header(file, 0);
  const bool utf8 = !file.failed && looks_like_utf8_text(file);
  if (file.failed) {
    const int err = file.err;
    stream_close(file);
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(err));
    return false;
  }
  stream_close(file);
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
    std::string text = std::string(word) + ": ";
    text += search.capture_name.empty() ? "no transfer header"
                                        : "possibly an HP 28 capture (name line \"" + search.capture_name + "\")";
    if (search.header_line > 0) text += ", a header on line " + std::to_string(search.header_line);
    say(text + "\n");
  }
  return true;
}

}  // namespace

int run_info(int n, char** files) {
  // One stream for every file in turn; with its buffer it lives on the heap,
  // the buffer left unzeroed (`new Stream` without braces) so that a short
  // file touches only the pages it fills.
  const std::unique_ptr<Stream> file(new Stream);
  bool all_read = true;
  for (int i = 0; i < n; ++i)
    if (!show_file(*file, files[i])) all_read = false;
  console_flush();
  return all_read ? 0 : 2;
}

}  // namespace kestrel
