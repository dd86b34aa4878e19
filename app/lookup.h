// Looking a variable up in an APP file and removing every entry of it.
#pragma once

namespace kestrel {

struct Stream;

// 2: a "/Var " line names the variable; 0: the file has variables, not this
// one; 1: the file cannot be read, has no "/Var " line, or a malformed one
// comes first.
int find_variable(const char* path, const char* name);

// Copies the APP file read from `in` (at its start) to `out` without every
// entry of `name`. 0 or 2: done (the result of the last "/Var " line read);
// 1: a malformed "/Var " line, or a read error; `out` then holds a part.
int filter_variable(Stream& in, Stream& out, const char* name);

// Rewrites the file at `path` without every entry of `name`, through a
// temporary file beside it that replaces it only when complete.
// 0 or 2: done; 1: the file cannot be read or holds a malformed "/Var "
// line; 3: it cannot be rewritten; 4: no temporary file. On 1, 3 and 4 the
// file is byte for byte as it was.
int remove_variable(const char* path, const char* name);

}  // namespace kestrel
