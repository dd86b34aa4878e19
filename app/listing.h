// The variables an APP file holds, as a listing shows them: for each
// "/Var " line the name as the APP jobs read it, the path of a linked entry
// and the size of a body, and the head block's angle and fraction mark as
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct Stream;

struct ListedVariable {
  std::string name;       // what match_var_line compares; for a line that is no name, the
                          // rest of the line's first piece without its line end
  bool linked = false;    // a "/Link " line stands directly after the "/Var " line
  std::string link;       // that line's path, without its line end
  std::int64_t body = 0;  // bytes after those lines up to the next "//" line, a final Ctrl-Z left out
};

struct AppListing {
  bool is_app = false;                    // the file begins with "//" or holds a "/Var " line
  std::string angle;                      // the last "/Angle " value before the first entry, empty without one
  std::string fraction_mark;              // the same for "/FractionMark "
  std::vector<ListedVariable> variables;  // in the order of their "/Var " lines
};

// Reads `in` from where it stands to its end, piece by piece as every APP
// reader does: only a piece that starts its line can be a directive. A read
// error shows on the stream (`failed`, `err`); the listing then holds what
// came before it.
[[nodiscard]] AppListing list_variables(Stream& in);

// The number of "/Var " lines of a file that begins with "//", as an APP
// file written by the calculator's link or by kestrel does, read from its
// start; 0 for a file that begins otherwise, without reading further.
[[nodiscard]] std::size_t app_variable_count(Stream& in);

}  // namespace kestrel
