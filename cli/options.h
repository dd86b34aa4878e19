// The command line: one or two file words and option words that begin with
// "/" or "-", compared with ASCII letter case ignored. Every option word is
// one row of kOptionTable; the parser, the driver's checks, the usage text
// and the tests of the completion and the manual page all read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/add.h"

namespace kestrel {

// "/CREATE" while the words are read; it clears APP_MERGE at the end.
inline constexpr unsigned char APP_CREATE = 16;

// The jobs of the job table (cli/jobs.cc). An option word may ask for one
// of them but translate, which a run does when it is asked for none; a run
// may ask for several, and the job table says which combine.
enum class Job : std::uint8_t { translate, add, remove, extract, import };
inline constexpr std::optional<Job> kNoJob{};

struct Options {
  const char* bad_word = nullptr;  // the first unrecognised word
  const char* var_name = nullptr;  // none until an APP option names one
  std::uint16_t file_words = 0;    // how many file words were given: 0, 1 or 2
  // Mode numbers are kept to 16 bits: "/T48:65539" is mode 3.
  std::int16_t from_mode = 0;
  std::uint16_t to_mode = 0;
  std::uint8_t app_flags = 0;  // APP_LINK, APP_MERGE; APP_CREATE while parsing
  std::uint32_t jobs = 0;      // the jobs asked for, one bit each by Job
  bool pname = false;          // /PNAME: the capture's first line names the target
  bool over = false;           // /OVER: replace a variable of the same name
  bool drem = false;           // /DREM: drop @ comments while extracting
  bool utf8 = false;           // write the output in UTF-8 form
  bool from_utf8 = false;      // read the source in UTF-8 form
  bool shell = false;          // /SHELL: hand the message back on descriptor 3
};

inline constexpr std::uint32_t job_bit(Job job) { return std::uint32_t{1} << static_cast<unsigned>(job); }
inline bool asks(const Options& o, Job job) { return (o.jobs & job_bit(job)) != 0; }

// How an option word matches its row, and what argument follows the row's
// word: nothing, a variable name, a mode number ("/T48:" then blanks, a sign,
// digits) that is the output mode, or a mode digit, ":" and a name
// ("/EPP3:PRG": the output mode and the variable's name).
enum class OptionForm : std::uint8_t { whole, name, number, digit_name };

struct OptionRow {
  const char* word;  // upper case, with "/"; the part of the word matched
  OptionForm form;
  std::optional<Job> job;       // the job the word asks for, or kNoJob
  bool Options::*flag;          // the flag it sets, or nullptr
  bool names;                   // it gives the variable's name (the argument, or none)
  std::uint8_t keep_app_flags;  // app_flags = (app_flags & keep) | set
  std::uint8_t set_app_flags;
  const char* usage;  // the usage text's line: continued lines after "\n"
};

// In the order the usage text lists them. No word matches two rows.
extern const std::span<const OptionRow> kOptionTable;

// The row `word` (with "/" already in place of a leading "-") matches, or
// nullptr.
const OptionRow* option_row(const char* word);

// How the row is written in help texts and on the manual page: "/T48:n",
// "/APP:name", "/EPPn:name".
std::string option_synopsis(const OptionRow& row);

// Whether the flag or job of the row is set in `o` (false for a row with
// neither, such as "/T48:").
bool option_set(const Options& o, const OptionRow& row);

// The first (or with `last`, the last) of argv[1..argc-1] that matches the
// row, or nullptr. Read after parse_options, which has rewritten a leading "-".
char* word_for_option(int argc, char* const* argv, const OptionRow& row, bool last = false);

// The row whose word is `word` exactly (as in the table); the program ends
// in an assertion when there is none, so a misspelt row name fails its test.
const OptionRow& option_named(const char* word);

// The first row that sets `flag`; the program ends in an assertion when
// there is none.
const OptionRow& option_with_flag(bool Options::*flag);

// Reads argv[1..argc-1] in place: a leading "-" becomes "/", file words move
// to positions 1 and 2. `var_name` and `from_mode` are written only by the
// options that set them. Returns whether /SHELL was given.
bool parse_options(int argc, char** argv, Options& opt);

// Whether parse_options takes `word` as a file word rather than an option
// word: "-" alone is one (standard input or output), and so is an absolute
// path that is no option word. The word is not changed.
bool takes_file_word(const char* word);

}  // namespace kestrel
