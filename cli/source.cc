#include "cli/source.h"

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/source.h"
#include "platform/notes.h"
#include "platform/spool.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"

namespace kestrel::cli {
namespace {

constexpr char kPipeInPlace[] = "a pipe cannot take the result back: give a target word (- for standard output)";

// Standard input is read to its end first, as a pipe is, from where it stands.
bool open_standard_input(Run& r) {
  const int fd = standard_input_copy();
  if (fd < 0) return stop_sys(r, kMsgCannotOpen, r.source);
  stream_attach(r.in, fd, true, false);
  return true;
}

}  // namespace

void lock_replaced_file(Run& r, const char* word, char* shown) {
  // A device or FIFO is never replaced; opening it only to lock it could
  // have effects of its own.
  if (path_kind(word) == PathKind::other) return;
  r.locked_word = word;
  if (lock_file(r.lock, word) == 0) return;
  // A path that never names what was locked, or a file or directory that
  // cannot be opened to lock it, cannot be replaced safely.
  if (r.lock_failure.message == 0) r.lock_failure = Failure{kMsgCannotOverwrite, shown, last_system_error()};
}

bool lock_held(Run& r) {
  if (r.lock_failure.message == 0) return true;
  return stop(r, r.lock_failure.message, r.lock_failure.arg, r.lock_failure.err);
}

bool open_source(Run& r) {
  // Converted in place, a pipe's result would have nowhere to go: such a
  // source stays what it always was, one that cannot be opened.
  const bool in_place = !r.two_words && (!asks(r.opt, Job::import) || !r.opt.pname);
  const bool dash = is_dash(r.source);
  if (dash && in_place) return stop(r, kMsgCannotOpen, r.source);
  if (!dash) {
    const SourceKind kind = word_source_kind(r.source);
    if (kind == SourceKind::once && in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
    if (kind == SourceKind::other) return stop(r, kMsgCannotOpen, r.source, refusal_error(r.source));
    if (stream_open(r.in, r.source, OpenMode::read) != 0) return stop_sys(r, kMsgCannotOpen, r.source);
  } else if (!open_standard_input(r)) {
    return false;
  }
  // clang-format off
  switch (dash ? SourceKind::once : source_kind(r.in.fd)) {
    case SourceKind::regular: break;
    case SourceKind::other: return stop(r, kMsgCannotOpen, r.source);
    case SourceKind::once:
      if (in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
      switch (spool_source(r.in)) {
        case SpoolResult::done: break;
        case SpoolResult::read_failed: return stop_sys(r, kMsgCannotOpen, r.source);
        case SpoolResult::no_temporary: return stop_sys(r, kMsgNoTemporary, r.empty);
      }
      r.spooled = true;
      r.same = false;
      break;
  }
  // clang-format on
  // Standard output appending to the very file being read would feed it forever.
  if (r.stdout_taken && reads_standard_output(r.in, r.output)) return stop(r, kMsgCannotOverwrite, r.target_shown);
  // The file read in place must be the one locked: a link turned between
  // the lock and the open would have this run replace another file.
  if (r.same && r.lock.fd >= 0 && !stream_is(r.in, r.lock.id)) return stop(r, kMsgCannotOverwrite, r.source);
  return true;
}

}  // namespace kestrel::cli
