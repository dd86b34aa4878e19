#include "cli/jobs.h"

#include <cstring>
#include <string>

#include "cli/driver.h"
#include "cli/explain.h"
#include "cli/messages.h"
#include "cli/same_file.h"
#include "cli/source.h"

namespace kestrel::cli {
namespace {

// A name taken from a capture is shown with its control bytes as "?", so
// that a file cannot send sequences to the terminal or the caller.
void make_printable(const char* name, char* shown) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    shown[i] = (c < 32 || c == 127) ? '?' : name[i];
  }
  shown[i] = '\0';
}

// Why a capture's name line is not taken as the name of a file here: it
// would name no file of its own in this directory, or one the terminal
// cannot show; nullptr for a plain file name.
const char* refused_name_line(const char* name) {
  if (plain_file_name(name)) return nullptr;
  if (name[0] == '\0') return "is empty";
  if (std::strpbrk(name, "/\\") != nullptr) return "holds a directory part, which /PNAME does not follow";
  if (name[0] == '.') return "begins with \".\", which no plain file name does";
  return "holds control characters";
}

// Message 1 for the name a capture gives, with why it is not written.
bool refuse_name(Run& r, const std::string& why) {
  return refuse(r, kMsgCannotOverwrite, r.pname_shown, reason_word(r.pname_shown),
                why + "; name a target and leave out /PNAME");
}

}  // namespace

bool prepare_import(Run& r) {
  const char* name = read_name_line(r.in, r.name_line);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  // A transfer file taken for a capture loses its header as the "name" and
  // comes out garbled: say so, the job itself stays as asked.
  if (!r.shell && std::strncmp(name, "%%HP:", 5) == 0) note_transfer_file_source(r.source);
  if (!r.opt.pname) return true;
  std::snprintf(r.pname, sizeof r.pname, "%s", name);
  make_printable(r.pname, r.pname_shown);
  if (const char* why = refused_name_line(r.pname))
    return refuse_name(r, std::string("the capture's name line ") + why);
  // Written through, a link would let the capture choose any file.
  if (path_is_link(r.pname)) return refuse_name(r, "a symbolic link, which /PNAME does not follow");
  if (r.opt.file_words == 2 && std::strcmp(r.target, r.pname) != 0) r.unused_target = r.target;
  r.target = r.pname;
  r.target_shown = r.pname_shown;
  // Equal words, letter case ignored, are one file to same_file already.
  r.same = !r.spooled && same_file(r.source, r.pname);
  if (!r.same || r.lock.fd >= 0) return true;
  lock_replaced_file(r, r.source, r.source);
  // Another run may have replaced the capture between its opening and the
  // lock: the one that stands now is read again from its start.
  if (stream_reads_path(r.in, r.source)) return true;
  stream_close(r.in);
  return open_source(r) && prepare_import(r);
}

// The capture is written as a transfer file of the output mode.
bool write_import_head(Run& r) {
  r.header = HeaderFields{mode_rules(r.opt.to_mode).header_digit, 'D', '.', true};
  write_header(r.out, r.header);
  return true;
}

bool write_import_body(Run& r) {
  if (import_capture(r.capture, r.encoder, r.in, r.out, r.opt.to_mode, r.output_form) == ImportResult::invalid) {
    r.capture_failed = true;
    return stop(r, kMsgBadSequence, r.source);
  }
  return true;
}

}  // namespace kestrel::cli
