// --get NAME...: asks a calculator server for each name in turn and keeps
// what it sends, converted on the way. A name the calculator refuses is
// said and the next one asked for. A plain name that would replace a file
// without --replace is said before the port is opened and not asked for;
// the name a file arrives under is looked at again.
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/messages.h"
#include "cli/transfer.h"

namespace kestrel {

int get_job(const TransferOptions& o) {
  int first = 0;
  std::vector<std::string> asked;
  for (const std::string& name : o.words) {
    const std::string refusal = plain_file_name(name.c_str()) ? received_name_refusal(o, o.dir, name) : "";
    if (refusal.empty()) {
      asked.push_back(name);
      continue;
    }
    say(refusal);
    keep_first(first, kMsgCannotOverwrite);
  }
  if (asked.empty()) return first;
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  for (const std::string& name : asked) {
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
