// Looking a variable up in an APP file and removing every entry of it.
#pragma once

#include "platform/replace.h"

namespace kestrel {

struct Stream;

enum class FindResult {
  absent,      // the file has variables, not this one
  unusable,    // the file cannot be opened, has no "/Var " line, or a malformed one comes first
  present,     // a "/Var " line names the variable
  unreadable,  // a read failed before the variable was found
};

// The file at `path`, read through `scratch`, closed again before it returns.
[[nodiscard]] FindResult find_variable(Stream& scratch, const char* path, const char* name);
// The same on an open stream, read from where it stands to its end.
[[nodiscard]] FindResult find_variable_in(Stream& in, const char* name);

// What the "/Var " lines of an APP file are like, read from where the
// stream stands to its end: none, all readable as names, or one that is not.
// A read error shows on the stream.
enum class VarLines { none, sound, malformed };
[[nodiscard]] VarLines var_lines(Stream& in);

// The two kinds of done tell what the last "/Var " line read was; callers
// treat them alike.
enum class FilterResult {
  done,        // the last "/Var " line read named another variable, or there was none
  failed,      // a malformed "/Var " line, or a read error; `out` then holds a part
  done_named,  // the last "/Var " line read named the variable
};

// Copies the APP file read from `in` (at its start) to `out` without every
// entry of `name`.
[[nodiscard]] FilterResult filter_variable(Stream& in, Stream& out, const char* name);

enum class RemoveResult {
  done,        // as FilterResult::done
  unreadable,  // the file cannot be read or holds a malformed "/Var " line
  done_named,  // as FilterResult::done_named
  unwritable,  // the file cannot be rewritten
  no_temp,     // no temporary file could be made
};

// Rewrites the file at `path` without every entry of `name`, through a
// temporary file beside it that replaces it only when complete. On
// RemoveResult::unreadable, RemoveResult::unwritable and RemoveResult::no_temp the file is byte
// for byte as it was. `expect`, when known, is the file that was locked:
// a path that names another file by now is RemoveResult::unwritable.
// `read` and `temp` are streams of the caller's, closed when it returns.
[[nodiscard]] RemoveResult remove_variable(Stream& read, Stream& temp, const char* path, const char* name,
                                           const FileIdentity& expect = {});

}  // namespace kestrel
