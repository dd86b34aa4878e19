// --get NAME...: asks a calculator server for each name in turn and keeps
// what it sends, converted on the way. A name the calculator refuses is
// said and the next one asked for.
#include "cli/transfer.h"

namespace kestrel {

int get_job(const TransferOptions& o) {
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  int first = 0;
  for (const std::string& name : o.words) {
    Store store;
    store.options = &o;
    store.dir = o.dir;
    link::Session s;
    s.role = link::Role::get;
    s.settings = settings_of(o);
    s.request = name;
    s.files = store_files(store);
    const int status = drive(line, s, name);
    if (status == 0) continue;
    keep_first(first, store.failure != 0 ? store.failure : status);
    if (s.status != link::Status::refused && s.status != link::Status::local) break;
  }
  close_port(line);
  return first;
}

}  // namespace kestrel
