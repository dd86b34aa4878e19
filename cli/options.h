// The command line: one or two file words and option words that begin with
// "/" or "-", compared with ASCII letter case ignored.
#pragma once

#include <cstdint>

#include "app/add.h"

namespace kestrel {

// "/CREATE" while the words are read; it clears APP_MERGE at the end.
inline constexpr unsigned char APP_CREATE = 16;

struct Options {
  const char* bad_word = nullptr;  // the first unrecognised word
  const char* var_name = nullptr;  // none until an APP option names one
  std::uint16_t file_count = 1;    // one more than the number of file words
  std::int16_t from_mode = 0;
  std::uint16_t to_mode = 0;
  std::uint16_t t28 = 0;
  std::uint16_t pname = 0;
  std::uint8_t app_flags = 0;
  std::uint16_t app = 0;
  std::uint16_t over = 0;
  std::uint16_t epp = 0;
  std::uint16_t app_del = 0;
  std::uint16_t drem = 0;
  std::uint16_t utf8 = 0;       // write the output in UTF-8 form
  std::uint16_t from_utf8 = 0;  // read the source in UTF-8 form
};

// Reads argv[1..argc-1] in place: a leading "-" becomes "/", file words move
// to positions 1 and 2. `var_name` and `from_mode` are written only by the
// options that set them. Returns the shell flag, 0 or 1.
int parse_options(int argc, char** argv, Options& opt);

// Whether parse_options takes `word` as a file word rather than an option
// word: "-" alone is one (standard input or output), and so is an absolute
// path that is no option word. The word is not changed.
bool takes_file_word(const char* word);

}  // namespace kestrel
