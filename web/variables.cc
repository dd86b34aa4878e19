// The variables of an APP file, for the page's list and the module's
// variables() and info(): four console lines per "/Var " line, the name's
// bytes as the APP jobs read them (as written where the line is no name),
// the same name as UTF-8 text with each calculator character as its
// Unicode character, "=" and the path for a linked entry or an empty line,
// and the body's size. A name or a
// path may hold any byte but a line feed (a tab in a brace list, say, or the
// calculator's arrow); the module hands the bytes back exactly, so that a
// job given them finds that variable. Read by the listing that --info shows,
// with the line pieces and name rules of every APP job, so that the list
// holds exactly the names those jobs find.
//
// Beside it the two ways between the calculator's characters and the
// page's Unicode text that the module needs, by the codec's one table.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/listing.h"
#include "cli/info.h"
#include "cli/messages.h"
#include "codec/utf8.h"
#include "codec/utf8_text.h"
#include "platform/console.h"
#include "platform/stream.h"

namespace {

// The calculator's characters of `bytes` as the /UTF8 form writes them.
std::string shown_as_unicode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const kestrel::EscapeText& u = kestrel::kUtf8Text[static_cast<unsigned char>(c)];
    text.append(u.text, static_cast<std::size_t>(u.len));
  }
  return text;
}

// The whole of a file in the module's directory; false when it cannot be read.
bool read_whole(const char* path, std::string& bytes) {
  using namespace kestrel;
  const std::unique_ptr<Stream> in(new Stream);
  if (stream_open(*in, path, OpenMode::read) != StreamOpen::opened) return false;
  for (int b = stream_get(*in); b >= 0; b = stream_get(*in)) bytes.push_back(static_cast<char>(b));
  const bool failed = in->failed;
  static_cast<void>(stream_close(*in));
  return !failed;
}

}  // namespace

// A name typed as Unicode text, as the calculator's bytes: the file's UTF-8
// read character by character as /FROMUTF8 reads a source, the variants
// included. 0: the bytes are on the console; 1: no file, a read error, text
// that is no UTF-8, a character the calculator lacks, or a zero, which no
// command word can carry.
extern "C" __attribute__((used, visibility("default"))) int kestrel_name_bytes(const char* path) {
  using namespace kestrel;
  const std::unique_ptr<Stream> in(new Stream);
  if (stream_open(*in, path, OpenMode::read) != StreamOpen::opened) return 1;
  std::string name;
  int ch = read_utf8_char(*in);
  for (; ch > 0; ch = read_utf8_char(*in)) name.push_back(static_cast<char>(ch));
  const bool failed = in->failed;
  static_cast<void>(stream_close(*in));
  if (ch != -1 || failed) return 1;
  console_write_raw(name);
  console_flush();
  return 0;
}

// A console text as Unicode text: each whole UTF-8 sequence as it stands
// (the messages, the file names), each byte that starts none as the
// calculator character it is (a quoted variable name, say, byte 141 as
// "→"). Always 0 once the file is read; the text is on the console.
extern "C" __attribute__((used, visibility("default"))) int kestrel_shown_text(const char* path) {
  using namespace kestrel;
  std::string bytes;
  if (!read_whole(path, bytes)) return 1;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size();) {
    Utf8Reader r;
    std::size_t end = i;
    Utf8Step step = utf8_take(r, static_cast<unsigned char>(bytes[end]));
    while (step == Utf8Step::more && end + 1 < bytes.size())
      step = utf8_take(r, static_cast<unsigned char>(bytes[++end]));
    if (step == Utf8Step::done) {
      text.append(bytes, i, end - i + 1);
      i = end + 1;
    } else {
      text += shown_as_unicode(std::string_view(bytes).substr(i, 1));
      ++i;
    }
  }
  console_write_raw(text);
  console_flush();
  return 0;
}

namespace {

// Four lines a variable: its name's bytes, the same name as the calculator
// shows it, "=" and the path of a linked entry or nothing, the body's size.
void write_variables(const kestrel::AppListing& listing) {
  using namespace kestrel;
  for (const ListedVariable& v : listing.variables) {
    console_write_raw(v.name + "\n");
    console_write_raw(shown_as_unicode(v.name) + "\n");
    console_write_raw(v.linked ? "=" + v.link + "\n" : "\n");
    console_write_raw(std::to_string(v.body) + "\n");
  }
}

}  // namespace

// 0: the list is on the console; 1: no file, a read error, or no "/Var " line.
extern "C" __attribute__((used, visibility("default"))) int kestrel_variables(const char* path) {
  using namespace kestrel;
  // With its buffer a stream is too large for the module's stack; the
  // buffer is left unzeroed (`new Stream` without braces).
  const std::unique_ptr<Stream> app(new Stream);
  if (stream_open(*app, path, OpenMode::read) != StreamOpen::opened) return 1;
  const AppListing listing = list_variables(*app);
  const bool failed = app->failed;
  static_cast<void>(stream_close(*app));
  if (failed || listing.variables.empty()) return 1;
  write_variables(listing);
  console_flush();
  return 0;
}

// What --info says of the file named `word`, as a record: a line of the
// kind, the header's three characters (or "-"), whether the text is UTF-8
// and the header's line; the capture's name; an APP file's angle and
// fraction mark as written; the lines --info shows, their count first;
// then the variables as kestrel_variables gives them. 0 once the file is read; 1 when it cannot be.
extern "C" __attribute__((used, visibility("default"))) int kestrel_info(const char* path, const char* word) {
  using namespace kestrel;
  const std::unique_ptr<Stream> file(new Stream);
  if (stream_open(*file, path, OpenMode::read) != StreamOpen::opened) return 1;
  FileInfo info;
  const bool read = describe_file(*file, info);
  static_cast<void>(stream_close(*file));
  if (!read) return 1;
  static constexpr const char* kKinds[] = {"transfer", "app", "capture", "unknown"};
  const bool transfer = info.kind == FileKind::transfer;
  std::string head = std::string(kKinds[static_cast<int>(info.kind)]) + " ";
  head += transfer ? std::string{info.header.mode_digit, info.header.angle_letter, info.header.fraction_mark} : "-";
  head += std::string(info.utf8 ? " 1 " : " 0 ") + std::to_string(info.header_line) + "\n";
  console_write_raw(head);
  console_write_raw(shown_as_unicode(info.capture_name) + "\n");
  console_write_raw(info.app.angle + "\n" + info.app.fraction_mark + "\n");
  const std::string text = info_text(word, info);
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  console_write_raw(std::to_string(lines) + "\n" + text);
  write_variables(info.app);
  console_flush();
  return 0;
}

// Every message as the program shows it (without its line feeds, as UTF-8)
// and in English: two lines a message, in the order of their numbers.
extern "C" __attribute__((used, visibility("default"))) int kestrel_messages() {
  using namespace kestrel;
  for (const MessageText& m : MessageTable) {
    console_write_cp437(m.german.substr(1, m.german.size() - 2));
    console_write_raw("\n" + std::string(m.english) + "\n");
  }
  console_flush();
  return 0;
}
