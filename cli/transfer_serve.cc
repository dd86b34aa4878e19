// --serve: the PC's side for a calculator that sends and asks from its own
// keyboard. Files it sends are kept in the directory (--dir, else the
// current one), files it asks for are sent from there, converted on the
// way both ways; its finish or bye ends the run, and so does Ctrl-C.
#include "cli/driver.h"
#include "cli/transfer.h"

#include <algorithm>

#include "platform/directory.h"
#include "platform/notes.h"

namespace kestrel {
namespace {

struct Server {
  Store store;
  MemoryFile sending;
  std::string name;
  Progress progress;
};

Server& server_of(void* c) { return *static_cast<Server*>(c); }

bool find_file(void* c, std::string_view name, link::Outgoing& out, std::string& reason) {
  Server& sv = server_of(c);
  sv.name = name;
  if (!plain_file_name(sv.name.c_str())) {
    reason = "no plain file name";
    return false;
  }
  sv.sending.bytes.clear();
  if (load_for_sending(*sv.store.options, path_in(sv.store.dir, sv.name), sv.sending) != 0) {
    reason = "cannot send " + sv.name;
    return false;
  }
  out.name = sv.name;
  out.bytes = sv.sending.bytes;
  out.text = false;
  progress_begin(sv.progress, sv.name, sv.sending.bytes.size());
  return true;
}

// The directory command's answer: each file's name and size, a line each.
bool list_files(void* c, std::string_view, link::Outgoing& out, std::string& reason) {
  Server& sv = server_of(c);
  std::vector<DirectoryEntry> entries;
  if (list_directory(sv.store.dir.c_str(), entries) != DirectoryList::listed) {
    reason = "cannot list " + (sv.store.dir.empty() ? std::string(".") : sv.store.dir) + ": " +
             system_error_text(last_system_error());
    return false;
  }
  std::size_t width = 0;
  for (const DirectoryEntry& e : entries) width = std::max(width, e.name.size());
  sv.sending.bytes.clear();
  for (const DirectoryEntry& e : entries)
    sv.sending.bytes += e.name + std::string(width - e.name.size() + 2, ' ') + std::to_string(e.size) + "\r\n";
  out.name = "";
  out.bytes = sv.sending.bytes;
  out.text = true;
  return true;
}

// The store's callbacks, with the server record as their context.
bool open_file(void* c, std::string_view name, bool text, std::string& reason) {
  Server& sv = server_of(c);
  progress_end(sv.progress);
  return store_files(sv.store).open(&sv.store, name, text, reason);
}
bool write_file(void* c, std::string_view bytes, std::string& reason) {
  Server& sv = server_of(c);
  return store_files(sv.store).write(&sv.store, bytes, reason);
}
bool close_file(void* c, bool complete, std::string& reason) {
  Server& sv = server_of(c);
  return store_files(sv.store).close(&sv.store, complete, reason);
}
void show_progress(void* c, std::uint64_t done, std::uint64_t total) {
  Server& sv = server_of(c);
  if (total != 0) {
    progress_show(sv.progress, done, total);
  } else {
    store_files(sv.store).progress(&sv.store, done, total);
  }
}

}  // namespace

int serve_job(const TransferOptions& o) {
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  Server sv;
  sv.store.options = &o;
  sv.store.dir = o.dir;
  link::Session s;
  s.role = link::Role::serve;
  s.settings = settings_of(o);
  s.files.context = &sv;
  s.files.find = find_file;
  s.files.listing = list_files;
  s.files.open = open_file;
  s.files.write = write_file;
  s.files.close = close_file;
  s.files.progress = show_progress;
  const int status = drive(line, s, "");
  progress_end(sv.progress);
  close_port(line);
  return status;
}

}  // namespace kestrel
