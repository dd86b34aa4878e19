#include "cli/jobs.h"

#include "app/lookup.h"
#include "cli/messages.h"
#include "codec/utf8.h"

namespace kestrel::cli {
namespace {

// An existing target whose variable list the lookup could not use: true
// when it holds nothing to lose (empty, or a head block of settings).
bool check_unlisted_target(Run& r) {
  if (stream_open(r.merge_in, r.target, OpenMode::read) != StreamOpen::opened)
    return stop_sys(r, kMsgCannotOpen, r.target);
  const VarLines lines = var_lines(r.merge_in);
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_seek(r.merge_in, 0);
  const int first = stream_get(r.merge_in);
  const bool head_block = first == '/' && stream_get(r.merge_in) == '/';
  if (r.merge_in.failed) return stop(r, kMsgCannotOpen, r.target, r.merge_in.err);
  stream_close(r.merge_in);
  if (lines == VarLines::malformed) return stop(r, kMsgBadAppFile, r.target);
  // Sound "/Var " lines that the lookup could not read: a passing
  // read error must not turn the merge into a new file.
  if (lines == VarLines::sound) return stop(r, kMsgCannotOpen, r.target);
  if (first >= 0 && !head_block)
    return refuse(r, kMsgBadAppFile, r.target,
                  "no APP file (no /Var line, no head block): nothing was merged, the file is as it was");
  return true;
}

// A merge replaces the target only with a file that holds all it held. A
// target without a usable variable list is replaced by a new APP file only
// when it holds nothing to lose: it is empty, or a head block of settings
// ("//" first) without variables. Anything else (a program, a text) is no
// APP file, and stays as it is.
bool check_merge_target(Run& r) {
  const PathKind kind = path_kind(r.target);
  const bool exists = kind == PathKind::regular || kind == PathKind::other;
  if (kind == PathKind::other) return stop(r, kMsgCannotOverwrite, r.target);
  if (exists && !path_readable(r.target)) return stop_sys(r, kMsgCannotOpen, r.target);
  // clang-format off
  switch (find_variable(r.merge_in, r.target, r.opt.var_name)) {
    case FindResult::absent: return true;
    case FindResult::present:
      if (!r.opt.over)
        return refuse(r, kMsgVariableExists, r.var_name, r.target,
                          std::string("the APP file already holds a variable ") + r.var_name + "; /OVER replaces it");
      r.replace_old = true;
      return true;
    case FindResult::unreadable:
      if (exists) return stop_sys(r, kMsgCannotOpen, r.target);
      break;
    case FindResult::unusable:
      if (exists && !check_unlisted_target(r)) return false;
      break;
  }
  // clang-format on
  r.opt.app_flags = static_cast<std::uint8_t>(r.opt.app_flags & ~APP_MERGE);
  return true;
}

}  // namespace

bool prepare_add(Run& r) {
  if (!prepare_translate(r)) return false;
  note_utf8_text(r);
  return (r.opt.app_flags & APP_MERGE) == 0 || check_merge_target(r);
}

bool write_add_head(Run& r) {
  std::int64_t end = -1;
  if (stream_seek_end(r.out, -1) == StreamSeek::moved) {
    end = stream_tell(r.out) + 1;
    if (stream_get(r.out) == 0x1A) --end;
  }
  if (end > 0) {
    stream_seek(r.out, end - 1);
    int last = stream_get(r.out);
    stream_seek(r.out, end);
    if (last >= 0 && last != '\n') stream_write(r.out, "\r\n", 2);
  } else {
    // A failure stays on the stream for the commit to meet.
    static_cast<void>(stream_seek_end(r.out, 0));
  }
  write_entry_header(r.in, r.out, r.opt.var_name, r.source, r.opt.app_flags, r.header);
  return true;
}

bool write_add_body(Run& r) {
  if (write_variable_body(r.decoder, r.encoder, r.in, r.out, r.opt.from_mode, r.opt.to_mode, r.source_form) ==
      kInvalidSequence)
    return stop(r, kMsgBadSequence, r.source);
  return true;
}

}  // namespace kestrel::cli
