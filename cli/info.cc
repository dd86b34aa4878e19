#include "cli/info.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/listing.h"
#include "cli/explain.h"
#include "codec/header.h"
#include "platform/console.h"
#include "platform/notes.h"
#include "platform/spool.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

void say(const std::string& text) { console_write_raw(text); }

// What a file is shows in its first lines: the header, the APP file's
// variables, a header further down. A look at that much of it takes no
// noticeable time however large (or sparse) the file is.
constexpr std::size_t kLookMiB = 16;
constexpr std::size_t kLook = kLookMiB << 20;
const std::string kLookedNoFurther = ", looked no further than its first " + std::to_string(kLookMiB) + " MiB";

// The first kLook bytes of `file` into `head`; whether the file goes on.
bool read_head(Stream& file, MemoryFile& head) {
  while (head.bytes.size() < kLook) {
    const unsigned char* p = nullptr;
    const std::size_t n = stream_read_window(file, &p);
    if (n == 0) {
      const int c = stream_get(file);
      if (c < 0) return false;
      head.bytes += static_cast<char>(c);
      continue;
    }
    const std::size_t take = std::min(n, kLook - head.bytes.size());
    head.bytes.append(reinterpret_cast<const char*>(p), take);
    stream_consume(file, take);
  }
  return stream_get(file) >= 0;
}

void show_app(const char* word, const AppListing& app, bool cut) {
  std::string text = std::string(word) + ": APP file";
  if (cut) text += kLookedNoFurther;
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

// False when the file could not be read. Only a regular file is read: the
// open waits for no FIFO's writer, and a device would never end.
bool show_file(Stream& file, const char* word) {
  if (stream_open(file, word, OpenMode::read) != 0) {
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(last_system_error()));
    return false;
  }
  if (const char* kind = kind_not_read(file.fd)) {
    stream_close(file);
    say(std::string(word) + ": " + kind + "\n");
    return false;
  }
  MemoryFile head;
  const bool cut = read_head(file, head);
  if (file.failed) {
    const int err = file.err;
    stream_close(file);
    note_write(std::string("kestrel: ") + word + ": " + system_error_text(err));
    return false;
  }
  stream_close(file);
  stream_open_memory(file, head, true, false);
  const AppListing app = list_variables(file);
  stream_seek(file, 0);
  HeaderFields h;
  const bool header = !file.failed && parse_header(file, h) == 0;
  const HeaderSearch search = header || file.failed ? HeaderSearch{} : search_header(file, 0);
  const bool utf8 = !file.failed && looks_like_utf8_text(file);
  stream_close(file);
  if (app.is_app) {
    show_app(word, app, cut);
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
    if (cut && search.header_line == 0) text += kLookedNoFurther;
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
