// APP files of the Program Development Link: a head block of settings and
// entries, each "//", "/Var name", optionally "/Link path", then the body in
// translation mode 3. Lines are read in pieces of at most 255 bytes; a piece
// that does not start a line belongs to its line and is never taken for a
// directive. This header holds the line-piece reader and the name rules
// every reader shares.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/modes.h"

namespace kestrel {

struct Stream;

// Every body of an APP file is in this mode, whatever mode its source had.
inline constexpr TranslationMode kAppBodyMode = 3;

inline constexpr std::size_t kLinePieceSize = 256;

struct LinePiece {
  char text[kLinePieceSize];
  std::size_t len = 0;
  bool starts_line = true;  // the piece before it ended with a line feed (or there was none)
};

// Reads the next piece of at most 255 bytes, through a line feed at most.
// false at end of file.
bool read_piece(Stream& s, LinePiece& p);

// Letter case ignored for A-Z only: does `text` begin with `word`?
bool starts_with_word(std::string_view text, std::string_view word);

enum class VarMatch {
  other,      // another variable
  malformed,  // the line cannot be read as a name
  wanted,     // the wanted name
};

// `text` is the rest of a "/Var " line after those five bytes, line end included.
[[nodiscard]] VarMatch match_var_line(std::string_view text, std::string_view name);

// The name that match_var_line compares in `text` (as above): a brace list
// through its "}", or a plain name up to a blank, tab, CR or LF. false when
// the line cannot be read as a name (`token` is then not set).
[[nodiscard]] bool var_line_name(std::string_view text, std::string_view& token);

// Whether an add job may write `name` (and, for a linked entry, `link_path`,
// else nullptr): neither holds a control byte, so no directive line can come
// in through them, and the whole "/Var " line fits its first line piece and
// reads back as the name itself.
[[nodiscard]] bool writable_var_name(const char* name, const char* link_path);

// 0 when equal after normalising (brace lists with any spacing, a single
// name in braces equal to the bare name), else -1 or 1 by the first
// differing byte.
int compare_var_names(std::string_view a, std::string_view b);

}  // namespace kestrel
