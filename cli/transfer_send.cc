// --send FILE...: each file, converted on the way, to a calculator in
// server mode or waiting in RECV, in one batch. A file the calculator
// refuses ends the batch; the files after it go in a new one.
#include <memory>

#include "cli/transfer.h"
#include "platform/process.h"

namespace kestrel {
namespace {

struct Batch {
  const TransferOptions* options = nullptr;
  std::size_t next = 0;     // the next file word to send
  std::size_t current = 0;  // the one in hand, once `started`
  bool started = false;
  std::string name;  // its name on the calculator
  MemoryFile bytes;
  int failure = 0;
  Progress progress;
};

Batch& batch_of(void* c) { return *static_cast<Batch*>(c); }

// The file word's last component: the name the calculator stores it under.
std::string base_name(const std::string& path) {
  const char* seps = path_style() == PathStyle::windows ? "/\\:" : "/";
  const std::size_t cut = path.find_last_of(seps);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool next_file(void* c, link::Outgoing& out) {
  Batch& b = batch_of(c);
  progress_end(b.progress);
  const TransferOptions& o = *b.options;
  while (b.next < o.words.size()) {
    const std::string& path = o.words[b.next++];
    b.bytes.bytes.clear();
    const int status = load_for_sending(o, path, b.bytes);
    if (status != 0) {
      keep_first(b.failure, status);
      continue;
    }
    b.current = b.next - 1;
    b.started = true;
    b.name = o.as.empty() ? base_name(path) : o.as;
    out.name = b.name;
    out.bytes = b.bytes.bytes;
    out.text = false;
    progress_begin(b.progress, b.name);
    return true;
  }
  return false;
}

void sent_progress(void* c, std::uint64_t done, std::uint64_t total) {
  Batch& b = batch_of(c);
  progress_show(b.progress, done, total);
}

}  // namespace

int send_job(const TransferOptions& o) {
  PortLine line;
  if (const int status = open_port(line, o)) return status;
  Batch b;
  b.options = &o;
  int first = 0;
  while (b.next < o.words.size()) {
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
  keep_first(first, b.failure);
  return first;
}

}  // namespace kestrel
