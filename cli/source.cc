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

// Standard input, or a descriptor the source word names, read through a
// copy of it.
bool open_descriptor_source(Run& r, int given) {
  // Refused before anything reads or seeks it: the offset is the caller's.
  if (!descriptor_reads(given)) return refuse(r, kMsgCannotOpen, r.source, "open for writing only, not read");
  const int fd = descriptor_copy(given);
  if (fd < 0) return stop_sys(r, kMsgCannotOpen, r.source);
  stream_attach(r.in, fd, true, false);
  return true;
}

}  // namespace

bool check_descriptor_has_name(Run& r) {
  if (r.source_fd < 0 || source_kind(r.source_fd) == SourceKind::once || descriptor_has_name(r.source_fd, r.source))
    return true;
  return refuse(r, kMsgCannotOverwrite, r.source, r.source, "the file has no name to replace");
}

bool changed_meanwhile(Run& r, char* word) {
  return refuse(r, kMsgCannotOverwrite, word, word, "changed by another program while kestrel ran; run it again");
}

void lock_replaced_file(Run& r, const char* word, char* shown) {
  // A device or FIFO is never replaced; opening it only to lock it could
  // have effects of its own.
  if (path_kind(word) == PathKind::other) return;
  r.locked_word = word;
  // A run that waits says so, once, unless the caller reads the shell's hand-back.
  r.lock.waiting_line = !r.shell
                            ? std::string("kestrel: ") + shown + ": waiting for another kestrel run to finish with it"
                            : "";
  if (lock_file(r.lock, word) == LockResult::held) return;
  // A path that never names what was locked, or a file or directory that
  // cannot be opened to lock it, cannot be replaced safely.
  if (r.lock_failure.message == 0)
    r.lock_failure = Failure{kMsgCannotOverwrite, shown, last_system_error(), std::string()};
}

bool lock_held(Run& r) {
  if (r.lock_failure.message == 0) return true;
  return stop(r, r.lock_failure.message, r.lock_failure.argument, r.lock_failure.error);
}

namespace {

// The source word names a file: what it names decides how it is opened.
// `looked` receives the kind the word named.
bool open_named_source(Run& r, bool in_place, SourceKind& looked) {
  looked = word_source_kind(r.source);
  if (looked == SourceKind::once && in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
  if (looked == SourceKind::other) {
    if (const int e = refusal_error(r.source)) return stop(r, kMsgCannotOpen, r.source, e);
    return refuse(r, kMsgCannotOpen, r.source, word_kind_not_read(r.source));
  }
  // Only a FIFO or terminal named as the source is waited on for a writer.
  const OpenMode mode = looked == SourceKind::once ? OpenMode::read_waiting : OpenMode::read;
  if (stream_open(r.in, r.source, mode) != StreamOpen::opened) return stop_sys(r, kMsgCannotOpen, r.source);
  return true;
}

// A source that can be read only once is read to its end into a temporary
// file, which it then is; converted in place it has nowhere to go.
bool spool_once(Run& r, bool in_place) {
  if (in_place) return refuse(r, kMsgCannotOpen, r.source, kPipeInPlace);
  // clang-format off
  switch (spool_source(r.in)) {
    case SpoolResult::done: break;
    case SpoolResult::read_failed: return stop_sys(r, kMsgCannotOpen, r.source);
    case SpoolResult::no_temporary: return stop_sys(r, kMsgNoTemporary, r.empty);
  }
  // clang-format on
  r.spooled = true;
  r.same = false;
  return true;
}

bool refuse_source_as_output(Run& r) {
  return refuse(r, kMsgCannotOverwrite, r.target_shown,
                r.target_fd < 0 ? "the target is the source itself, through standard output"
                                : "the target is the source itself, through the descriptor it names");
}

}  // namespace

bool open_source(Run& r) {
  if (r.memory_in != nullptr) {
    stream_open_memory(r.in, *r.memory_in, true, false);
    return true;
  }
  // Converted in place, a pipe's result would have nowhere to go: such a
  // source stays what it always was, one that cannot be opened.
  const bool in_place = !r.two_words && (!asks(r.opt, Job::import) || !r.opt.pname);
  const bool dash = is_dash(r.source);
  if (dash && in_place) return stop(r, kMsgCannotOpen, r.source);
  // "-" and a named descriptor are whatever is open on them.
  SourceKind looked = SourceKind::once;
  if (dash || r.source_fd >= 0) {
    if (!open_descriptor_source(r, dash ? 0 : r.source_fd)) return false;
  } else if (!open_named_source(r, in_place, looked)) {
    return false;
  }
  SourceKind found = source_kind(r.in.fd);
  // A device is never read (one on standard input would never end), nor a
  // FIFO or device put where a regular file was looked at.
  if (found == SourceKind::other || (looked == SourceKind::regular && found != SourceKind::regular))
    return refuse(r, kMsgCannotOpen, r.source, kind_not_read(r.in.fd));
  // Standard input is read to its end first, as a pipe is, from where it
  // stands; a file on a named descriptor from its start, at offsets of its
  // own, so that the caller's offset stays where it stands.
  if (dash) found = SourceKind::once;
  if (found == SourceKind::regular && r.source_fd >= 0) r.in.positional = true;
  if (found == SourceKind::once && !spool_once(r, in_place)) return false;
  // Standard output appending to the very file being read would feed it forever.
  if (r.stdout_taken && reads_standard_output(r.in, r.output)) return refuse_source_as_output(r);
  // The file read in place must be the one locked: a link turned between
  // the lock and the open would have this run replace another file.
  if (r.same && r.lock.fd >= 0 && !stream_reads_identity(r.in, r.lock.id)) return changed_meanwhile(r, r.source);
  return true;
}

}  // namespace kestrel::cli
