// --send FILE...: each file, converted on the way, to a calculator in
// server mode or waiting in RECV, in one batch. A file the calculator
// refuses ends the batch; the files after it go in a new one. Every file is
// read before the port is opened: one that cannot be is said at once and
// the others still go.
#include <memory>
#include <string>
#include <vector>

#include "cli/transfer.h"
#include "platform/process.h"

namespace kestrel {
namespace {

// A file read (and converted) before the port is opened, so that one that
// cannot be read is said at once, not after the calculator has answered.
struct Loaded {
  std::string name;  // its name on the calculator
  MemoryFile bytes;
};

struct Batch {
  std::vector<Loaded> files;
  std::size_t next = 0;  // the next file to send
  bool started = false;  // a file of this batch is in hand
  std::string name;      // the one in hand
  Progress progress;
};

Batch& batch_of(void* c) { return *static_cast<Batch*>(c); }

// The file word's last component: the name the calculator stores it under.
std::string base_name(const std::string& path) {
  const char* seps = path_style() == PathStyle::windows ? "/\\:" : "/";
  const std::size_t cut = path.find_last_of(seps);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Every file word read; 0, or the first failure's exit status (said).
int load_all(const TransferOptions& o, std::vector<Loaded>& files) {
  int first = 0;
  for (const std::string& path : o.words) {
    Loaded f;
    const int status = load_for_sending(o, path, f.bytes);
    if (status != 0) {
      keep_first(first, status);
      continue;
    }
    f.name = o.as.empty() ? base_name(path) : o.as;
    files.push_back(std::move(f));
  }
  return first;
}

bool next_file(void* c, link::Outgoing& out) {
  Batch& b = batch_of(c);
  progress_end(b.progress);
  if (b.next >= b.files.size()) return false;
  const Loaded& f = b.files[b.next++];
  b.started = true;
  b.name = f.name;
  out.name = f.name;
  out.bytes = f.bytes.bytes;
  out.text = false;
  progress_begin(b.progress, f.name, f.bytes.bytes.size());
  return true;
}

void sent_progress(void* c, std::uint64_t done, std::uint64_t total) {
  Batch& b = batch_of(c);
  progress_show(b.progress, done, total);
}

}  // namespace

int send_job(const TransferOptions& o) {
  Batch b;
  int first = load_all(o, b.files);
  if (b.files.empty()) return first;
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  while (b.next < b.files.size()) {
    link::Session s;
    s.role = link::Role::send;
    s.settings = settings_of(o);
    s.files.context = &b;
    s.files.next = next_file;
    s.files.progress = sent_progress;
    b.started = false;
    const int status = drive(line, s, b.name);
    progress_end(b.progress);
    if (status == 0) break;
    keep_first(first, status);
    // Only a refusal of one file lets the rest go on.
    if (s.status != link::Status::refused || !b.started) break;
  }
  close_port(line);
  return first;
}

}  // namespace kestrel
