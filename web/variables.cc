// The variables of an APP file, for the page's list and the module's
// variables(): three console lines per "/Var " line, the name's bytes as the
// APP jobs read them (as written where the line is no name), the same name
// as UTF-8 text with each calculator character as its Unicode character,
// then "=" and the path for a linked entry or an empty line. A name or a
// path may hold any byte but a line feed (a tab in a brace list, say, or the
// calculator's arrow); the module hands the bytes back exactly, so that a
// job given them finds that variable. Read by the listing that --info shows,
// with the line pieces and name rules of every APP job, so that the list
// holds exactly the names those jobs find.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/listing.h"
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

}  // namespace

// 0: the list is on the console; 1: no file, a read error, or no "/Var " line.
extern "C" __attribute__((used, visibility("default"))) int kestrel_variables(const char* path) {
  using namespace kestrel;
  // With its buffer a stream is too large for the module's stack; the
  // buffer is left unzeroed (`new Stream` without braces).
  const std::unique_ptr<Stream> app(new Stream);
  if (stream_open(*app, path, OpenMode::read) != 0) return 1;
  const AppListing listing = list_variables(*app);
  const bool failed = app->failed;
  static_cast<void>(stream_close(*app));
  if (failed || listing.variables.empty()) return 1;
  for (const ListedVariable& v : listing.variables) {
    console_write_raw(v.name + "\n");
    console_write_raw(shown_as_unicode(v.name) + "\n");
    console_write_raw(v.linked ? "=" + v.link + "\n" : "\n");
  }
  console_flush();
  return 0;
}
