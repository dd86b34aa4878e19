// The variables of an APP file, for the page's list and the module's
// variables(): two console lines per "/Var " line, the name as the APP jobs
// read it (as written where the line is no name), then "=" and the path for
// a linked entry or an empty line. A name or a path may hold any byte but a
// line feed (a tab in a brace list, say). Read by the listing that --info
// shows, with the line pieces and name rules of every APP job, so that the
// list holds exactly the names those jobs find.
#include <memory>

#include "app/listing.h"
#include "platform/console.h"
#include "platform/stream.h"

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
    console_write_raw(v.linked ? "=" + v.link + "\n" : "\n");
  }
  console_flush();
  return 0;
}
