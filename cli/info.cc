#include "cli/info.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cli/explain.h"
#include "hp28/import.h"
#include "platform/console.h"
#include "platform/notes.h"
#include "platform/spool.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

std::string app_text(const char* word, const AppListing& app) {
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
  return text;
}

// The line "%%HP:" stands on: parse_header passes over blanks and line
// breaks in front of it.
std::int64_t line_of_header(Stream& file, std::int64_t start) {
  stream_seek(file, start);
  std::int64_t line = 1;
  for (int c = stream_get(file); c >= 0 && c <= ' '; c = stream_get(file))
    if (c == '\n') ++line;
  return line;
}

// A first line that could be the name an HP 28 prints before a program:
// one word of the characters a name may hold, not beginning with a digit,
// with the printed text after it.
bool capture_name_line(Stream& file, std::string& name) {
  stream_seek(file, 0);
  std::string line;
  int c = stream_get(file);
  for (; c >= 0 && c != '\n' && c != 4; c = stream_get(file)) {
    if (line.size() >= kNameBufferSize - 1) return false;
    line.push_back(static_cast<char>(c));
  }
  if (c < 0 || stream_get(file) < 0 || line.empty() || (line[0] >= '0' && line[0] <= '9')) return false;
  const std::string_view not_in_name = " \"'#,.;:@()[]{}<>\x7f";
  for (const char b : line)
    if (static_cast<unsigned char>(b) < ' ' || not_in_name.find(b) != std::string_view::npos) return false;
  name = line;
  return true;
}

}  // namespace

bool describe_file(Stream& file, FileInfo& info) {
  info = FileInfo{};
  info.app = list_variables(file);
  stream_seek(file, 0);
  const bool header = !file.failed && parse_header(file, info.header) == 0;
  const HeaderSearch search = header || file.failed ? HeaderSearch{} : search_header(file, 0);
  if (!header && search.after_mark) {
    stream_seek(file, 3);
    static_cast<void>(parse_header(file, info.header));
  }
  info.utf8 = !file.failed && looks_like_utf8_text(file);
  if (info.app.is_app) {
    info.kind = FileKind::app;
  } else if (header || search.after_mark) {
    info.kind = FileKind::transfer;
    info.after_mark = search.after_mark;
    info.utf8 = info.utf8 || info.after_mark;
    if (!file.failed) info.header_line = line_of_header(file, info.after_mark ? 3 : 0);
  } else {
    info.empty = search.empty;
    info.header_line = search.header_line;
    if (!file.failed && !info.empty && capture_name_line(file, info.capture_name)) info.kind = FileKind::capture;
  }
  stream_seek(file, 0);
  return !file.failed;
}

std::string info_text(const char* word, const FileInfo& info) {
  const std::string name(word);
  switch (info.kind) {
    case FileKind::app:
      return app_text(word, info.app);
    case FileKind::transfer:
      if (info.after_mark) return name + ": transfer file in UTF-8 behind a byte-order mark (read it with /FROMUTF8)\n";
      return name + ": transfer file, mode " + info.header.mode_digit + ", angle " + info.header.angle_letter +
             ", fraction mark " + info.header.fraction_mark +
             (info.utf8 ? ", text in UTF-8 (read it with /FROMUTF8)\n" : "\n");
    case FileKind::capture:
      return name + ": " + kind_words(info) + "\n";
    case FileKind::unknown:
      break;
  }
  if (info.empty) return name + ": empty, no transfer header\n";
  std::string text = name + ": no transfer header";
  if (info.header_line > 0) text += ", a header on line " + std::to_string(info.header_line);
  return text + "\n";
}

std::string kind_words(const FileInfo& info) {
  // clang-format off
  switch (info.kind) {
    case FileKind::transfer: return "a transfer file";
    case FileKind::capture: return "possibly an HP 28 capture (name line \"" + info.capture_name + "\")";
    case FileKind::app: return "an APP file";
    case FileKind::unknown: break;
  }
  // clang-format on
  return info.empty ? "empty" : "no transfer header";
}

namespace {

// What a file is shows in its first lines: the header, the APP file's
// variables, a header further down. A look at that much of it takes no
// noticeable time however large (or sparse) the file is.
constexpr std::size_t kLookMiB = 16;
constexpr std::size_t kLook = kLookMiB << 20;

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

// False when the file could not be read. Only a regular file is read: the
// open waits for no FIFO's writer, and a device would never end.
bool show_file(Stream& file, const char* word) {
  if (stream_open(file, word, OpenMode::read) != StreamOpen::opened) {
    note_write("kestrel: " + reason_word(word) + ": " + system_error_text(last_system_error()));
    return false;
  }
  if (const char* kind = kind_not_read(file.fd)) {
    stream_close(file);
    console_write_raw(std::string(word) + ": " + kind + "\n");
    return false;
  }
  MemoryFile head;
  const bool cut = read_head(file, head);
  const int err = file.err;
  const bool read = !file.failed;
  stream_close(file);
  if (!read) {
    note_write("kestrel: " + reason_word(word) + ": " + system_error_text(err));
    return false;
  }
  stream_open_memory(file, head, true, false);
  FileInfo info;
  static_cast<void>(describe_file(file, info));
  stream_close(file);
  std::string text = info_text(word, info);
  // What the rest of the file may hold still: more variables, a header.
  if (cut && (info.kind == FileKind::app || (info.kind == FileKind::unknown && info.header_line == 0)))
    text.insert(text.find('\n'), ", looked no further than its first " + std::to_string(kLookMiB) + " MiB");
  console_write_raw(text);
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
