#include "cli/target.h"

#include <cstring>

#include "app/listing.h"
#include "app/lookup.h"
#include "cli/messages.h"
#include "cli/source.h"
#include "cli/target.h"
#include "platform/notes.h"

namespace kestrel::cli {
namespace {

// Message 1 when the output cannot be opened. A same-file job whose target
// may not be written is refused as its copy-back would be: by the source word.
bool refuse_output(Run& r) {
  const int err = last_system_error();
  if (r.same && !r.merging && path_refuses_writing(r.target)) return stop(r, kMsgCannotOverwrite, r.source, err);
  return stop(r, kMsgCannotOverwrite, r.target_shown, err);
}

// A merge's output starts with the target's bytes, read through the
// locked file, less the replaced variable with /OVER.
bool start_merge(Run& r) {
  if (stream_open(r.merge_in, r.target, OpenMode::read) != StreamOpen::opened)
    return stop_sys(r, kMsgCannotOpen, r.target);
  if (!stream_reads_identity(r.merge_in, r.lock.id)) return changed_meanwhile(r, r.target_shown);
  if (r.replace_old) {
    if (filter_variable(r.merge_in, r.out, r.opt.var_name) == FilterResult::failed)
      return stop(r, kMsgCannotOpen, r.target);
  } else {
    for (int c; (c = stream_get(r.merge_in)) >= 0;) stream_put(r.out, static_cast<unsigned char>(c));
  }
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_close(r.merge_in);
  return true;
}

// How many variables the APP file at the target holds: 0 for standard
// output, a device, a new name, a file that cannot be opened or one that
// does not begin with "//". False when a read failed on the way.
bool count_target_variables(Run& r, std::size_t& count) {
  count = 0;
  if (r.to_stdout || path_kind(r.target) != PathKind::regular) return true;
  if (stream_open(r.merge_in, r.target, OpenMode::read) != StreamOpen::opened) return true;
  count = app_variable_count(r.merge_in);
  const bool read = !r.merge_in.failed;
  if (!read) static_cast<void>(stop(r, kMsgCannotOverwrite, r.target_shown, r.merge_in.err));
  stream_close(r.merge_in);
  return read;
}

// What keeps the APP file's variables for the job at hand: only a
// re-translation becomes an add job, and /MERGE is what makes that one add
// to the file rather than write a new one over it.
const char* what_works_instead(const Options& o) {
  if (asks(o, Job::import) && o.pname)
    return "the capture's name line names this target; leave out /PNAME to name another";
  if (asks(o, Job::import) || asks(o, Job::extract)) return "name another target";
  if ((o.app_flags & APP_MERGE) != 0) return "add /APP to merge into it, or name another target";
  return "add /APP /MERGE to merge into it, or name another target";
}

// A job that writes no APP file never replaces one that holds variables:
// the slip of a forgotten /APP or target word would lose them all. A new
// APP file in place of one is what its job asks for, and is said after it.
bool keep_app_target(Run& r) {
  if (r.merging) return true;
  std::size_t count = 0;
  if (!count_target_variables(r, count)) return false;
  if (asks(r.opt, Job::add)) {
    r.replaced_variables = count;
    return true;
  }
  if (count == 0) return true;
  return refuse(r, kMsgCannotOverwrite, r.target_shown, r.target_shown,
                "an APP file of " + variables_text(count) + "; this job would replace it with a transfer file (" +
                    what_works_instead(r.opt) + ")");
}

}  // namespace

std::string variables_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " variable" : " variables"); }

bool refuse_closed_output(Run& r) {
  static constexpr const char* kWhy[] = {"standard input is closed; redirect it or name a target file",
                                         "standard output is closed; redirect it or name a target file",
                                         "standard error is closed; redirect it or name a target file"};
  return refuse(r, kMsgCannotOverwrite, r.target_shown, kWhy[r.closed_fd]);
}

bool open_output(Run& r) {
  r.merging = asks(r.opt, Job::add) && (r.opt.app_flags & APP_MERGE) != 0;
  if (!lock_held(r) || !keep_app_target(r)) return false;
  // A link that replaces the very file it points at would lose that program.
  if (asks(r.opt, Job::add) && (r.opt.app_flags & APP_LINK) != 0 &&
      (!r.two_words || same_existing_file(r.source, r.target)))
    return stop(r, kMsgCannotOverwrite, r.target_shown);

  if (r.to_stdout && r.stdout_closed) return refuse_closed_output(r);
  if (r.to_stdout) return r.stdout_taken || stop(r, kMsgCannotOverwrite, r.target_shown);
  // What the run read and locked is what it replaces; a name from a capture
  // is never followed.
  const bool replaces = r.merging || r.same;
  const OutputUse use = replaces              ? OutputUse::replace
                        : r.target == r.pname ? OutputUse::data_named
                                              : OutputUse::separate;
  const bool locked = replaces && r.locked_word != nullptr &&
                      (std::strcmp(r.locked_word, r.target) == 0 || same_existing_file(r.locked_word, r.target));
  if (output_open(r.output, r.target, r.out, use, locked ? r.lock.id : FileIdentity{}) != OutputOpen::opened)
    return refuse_output(r);
  return !r.merging || start_merge(r);
}

bool finish_output(Run& r) {
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  stream_close(r.in);
  if (r.out.failed) return stop(r, kMsgCannotOverwrite, r.target_shown, r.out.err);
  if (output_commit(r.output, r.out) != OutputCommit::done)
    return stop_sys(r, kMsgCannotOverwrite, r.same && !r.merging ? r.source : r.target_shown);
  return true;
}

}  // namespace kestrel::cli
