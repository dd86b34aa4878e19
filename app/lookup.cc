#include "app/lookup.h"

#include <cstring>
#include <string_view>

#include "app/names.h"
#include "platform/output.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

std::string_view view(const LinePiece& p) { return std::string_view(p.text, p.len); }

// A piece that opens a "/Var " line; the rest after those five bytes is the name part.
bool is_var_line(const LinePiece& p) { return p.starts_line && starts_with_word(view(p), "/Var "); }

// The separator before an entry is held only in exactly this form.
bool is_separator(const LinePiece& p) { return p.starts_line && view(p) == std::string_view("//\r\n", 4); }

}  // namespace

FindResult find_variable(Stream& scratch, const char* path, const char* name) {
  if (stream_open(scratch, path, OpenMode::read) != StreamOpen::opened) return FindResult::unusable;
  const FindResult found = find_variable_in(scratch, name);
  stream_close(scratch);
  return found;
}

FindResult find_variable_in(Stream& in, const char* name) {
  bool any = false;
  VarMatch match = VarMatch::other;
  LinePiece p;
  while (read_piece(in, p)) {
    if (!is_var_line(p)) continue;
    any = true;
    match = match_var_line(view(p).substr(5), name);
    if (match != VarMatch::other) break;
  }
  // A read error leaves the list unknown, unless the name was found before it.
  if (in.failed && match != VarMatch::wanted) return FindResult::unreadable;
  if (!any || match == VarMatch::malformed) return FindResult::unusable;
  return match == VarMatch::wanted ? FindResult::present : FindResult::absent;
}

VarLines var_lines(Stream& in) {
  VarLines found = VarLines::none;
  LinePiece p;
  while (read_piece(in, p)) {
    if (!is_var_line(p)) continue;
    if (match_var_line(view(p).substr(5), "") == VarMatch::malformed) return VarLines::malformed;
    found = VarLines::sound;
  }
  return found;
}

FilterResult filter_variable(Stream& in, Stream& out, const char* name) {
  VarMatch match = VarMatch::other;
  bool dropping = false;
  bool held = false;
  LinePiece p;
  while (read_piece(in, p)) {
    // Any directive line but "/Link " ends the entry being dropped.
    if (dropping && p.starts_line && p.text[0] == '/' && !starts_with_word(view(p).substr(1), "Link ")) {
      dropping = false;
    }
    if (is_separator(p)) {
      held = true;
      // A separator waits for the next line to learn whether its entry stays;
      // one at the very end of the file is dropped.
      if (!read_piece(in, p)) break;
    }
    if (is_var_line(p)) {
      match = match_var_line(view(p).substr(5), name);
      if (match == VarMatch::malformed) return FilterResult::failed;
      if (match == VarMatch::wanted) dropping = true;
    }
    if (!dropping) {
      if (held) stream_write(out, "//\r\n", 4);
      stream_write(out, p.text, p.len);
    }
    held = false;
  }
  if (in.failed) return FilterResult::failed;
  return match == VarMatch::wanted ? FilterResult::done_named : FilterResult::done;
}

RemoveResult remove_variable(Stream& read, Stream& temp, const char* path, const char* name,
                             const FileIdentity& expect) {
  // The file is opened first: one that cannot be read gives 1 even where its
  // directory would refuse the temporary file.
  if (stream_open(read, path, OpenMode::read) != StreamOpen::opened) return RemoveResult::unreadable;
  // Another file than the one locked is not rewritten.
  if (!stream_reads_identity(read, expect)) {
    stream_close(read);
    return RemoveResult::unwritable;
  }
  Output o;
  if (const OutputOpen opened = output_open(o, path, temp, OutputUse::replace, expect); opened != OutputOpen::opened) {
    // A directory (or file) that may not be written means the file cannot be
    // rewritten; anything else is a failure to make the temporary file.
    const RemoveResult result = opened == OutputOpen::refused ? RemoveResult::unwritable : RemoveResult::no_temp;
    stream_close(read);
    return result;
  }
  const FilterResult filtered = filter_variable(read, temp, name);
  stream_close(read);
  if (filtered == FilterResult::failed) {
    output_discard(o, temp);
    return RemoveResult::unreadable;
  }
  if (temp.failed) {
    output_discard(o, temp);
    return RemoveResult::unwritable;
  }
  if (output_commit(o, temp) != OutputCommit::done) return RemoveResult::unwritable;
  return filtered == FilterResult::done_named ? RemoveResult::done_named : RemoveResult::done;
}

}  // namespace kestrel
