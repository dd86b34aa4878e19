// --finish and --list: a command to a calculator server. Finish makes it
// leave server mode; the directory command's answer (the calculator's
// variables, a PC server's listing) goes to standard output as it comes.
#include "cli/transfer.h"

namespace kestrel {

int remote_job(const TransferOptions& o) {
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  Store store;
  store.options = &o;
  link::Session s;
  s.role = o.command == TransferCommand::finish ? link::Role::finish : link::Role::list;
  s.settings = settings_of(o);
  s.files = store_files(store);
  const int status = drive(line, s, o.command == TransferCommand::finish ? "finish" : "the directory");
  close_port(line);
  return status;
}

}  // namespace kestrel
