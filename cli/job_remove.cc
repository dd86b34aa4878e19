#include "cli/jobs.h"

#include "app/lookup.h"
#include "cli/messages.h"
#include "cli/source.h"
#include "cli/target.h"

namespace kestrel::cli {

bool prepare_remove(Run& r) {
  // clang-format off
  switch (find_variable_in(r.in, r.opt.var_name)) {
    case FindResult::absent: return missing_variable(r);
    case FindResult::unusable: return stop_in_non_app(r, kMsgBadAppFile, r.source);
    case FindResult::unreadable: return stop(r, kMsgCannotOpen, r.source, r.in.err);
    case FindResult::present: break;
  }
  // clang-format on
  if (!r.spooled && !r.to_stdout && (!r.two_words || same_existing_file(r.source, r.target))) {
    if (!lock_held(r)) return false;
    // The removal reads the file afresh; Windows replaces no file that is
    // still open.
    stream_close(r.in);
    // clang-format off
    switch (remove_variable(r.in, r.out, r.source, r.opt.var_name, r.lock.id)) {
      case RemoveResult::unreadable: return stop(r, kMsgCannotOpen, r.source);  // also a malformed line: no system reason
      case RemoveResult::unwritable: return stop_sys(r, kMsgCannotOverwrite, r.source);
      case RemoveResult::no_temp: return stop_sys(r, kMsgNoTemporary, r.empty);
      default: return true;
    }
    // clang-format on
  }
  if (r.to_stdout && r.stdout_closed) return refuse_closed_output(r);
  if (r.to_stdout ? !r.stdout_taken : output_open(r.output, r.target, r.out, OutputUse::separate) != OutputOpen::opened)
    return stop_sys(r, kMsgCannotOverwrite, r.target);
  stream_seek(r.in, 0);
  const FilterResult filtered = filter_variable(r.in, r.out, r.opt.var_name);
  if (r.in.failed) return stop(r, kMsgCannotOpen, r.source, r.in.err);
  // A malformed "/Var " line after the match, as the removal in place reports it.
  if (filtered == FilterResult::failed) return stop(r, kMsgCannotOpen, r.source);
  if (r.out.failed) return stop(r, kMsgCannotOverwrite, r.target, r.out.err);
  if (output_commit(r.output, r.out) != OutputCommit::done) return stop_sys(r, kMsgCannotOverwrite, r.target);
  return true;
}

}  // namespace kestrel::cli
