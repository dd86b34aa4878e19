#include "cli/options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/add.h"
#include "app/names.h"
#include "codec/ascii.h"
#include "codec/modes.h"

namespace kestrel {
namespace {

// The first n characters of `word` equal `text` (upper case, n characters
// long), letter case ignored. A shorter word fails on its terminator.
bool prefix_is(const char* word, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii_upper(word[i]) != text[i]) return false;
  }
  return true;
}

// The whole word equals `text`, letter case ignored.
bool word_is(const char* word, const char* text) {
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if (ascii_upper(word[i]) != text[i]) return false;
  }
  return word[i] == '\0';
}

// The number after "/T28:" and "/T48:": blanks and tabs, an optional sign,
// decimal digits. Held in 16 bits, so a negative number wraps to a large
// unsigned value that the mode range check rejects.
std::uint16_t read_mode_number(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  std::uint16_t value = 0;
  for (; is_ascii_digit(*p); ++p) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return value;
}

constexpr std::uint8_t kAllFlags = 0xFF;
constexpr std::uint8_t kKeepCreate = APP_CREATE;

// In the order of the usage text. Columns: the word, how it matches, the
// job it asks for, the flag it sets, whether it names the variable, the APP
// entry's flags it keeps and sets, and its usage line. A number or digit
// after the word is always the output mode.
constexpr OptionRow kRows[] = {
    {"/T48:", OptionForm::number, kNoJob, nullptr, false, kAllFlags, 0,
     "write a transfer file in translation mode n (" KESTREL_MODE_RANGE ")"},
    {"/APP", OptionForm::whole, Job::add, nullptr, true, kAllFlags, 0,
     "write an APP file holding the source as a variable named\nlike the source word"},
    {"/APP:", OptionForm::name, Job::add, nullptr, true, kAllFlags, 0, "the same, with the variable called name"},
    {"/MERGE", OptionForm::whole, kNoJob, nullptr, false, kKeepCreate, APP_MERGE,
     "add the variable to an existing APP file, with /APP or /APP:"},
    {"/LINK", OptionForm::whole, kNoJob, nullptr, false, kKeepCreate, APP_LINK | APP_MERGE,
     "add a linked entry (a /Link line, no body) to an APP file,\nwith /APP or /APP:"},
    {"/OVER", OptionForm::whole, kNoJob, &Options::over, false, kAllFlags, 0,
     "replace a variable of the same name when merging, with /APP\nor /APP:"},
    {"/CREATE", OptionForm::whole, kNoJob, nullptr, false, kAllFlags, APP_CREATE, "always start a new APP file"},
    {"/APPDEL:", OptionForm::name, Job::remove, nullptr, true, kAllFlags, 0,
     "remove every entry of a variable from an APP file"},
    {"/EPP", OptionForm::digit_name, Job::extract, nullptr, true, kAllFlags, 0,
     "extract a variable as a transfer file in mode n"},
    {"/DREM", OptionForm::whole, kNoJob, &Options::drem, false, kAllFlags, 0, "drop @ comments while extracting"},
    {"/T28:", OptionForm::number, Job::import, nullptr, false, kAllFlags, 0,
     "import an HP 28 printer capture as a mode n transfer file"},
    {"/PNAME", OptionForm::whole, kNoJob, &Options::pname, false, kAllFlags, 0,
     "with /T28:, name the output after the capture's first line"},
    {"/SHELL", OptionForm::whole, kNoJob, &Options::shell, false, kAllFlags, 0,
     "print nothing; hand the message to the caller on descriptor 3"},
    {"/UTF8", OptionForm::whole, kNoJob, &Options::utf8, false, kAllFlags, 0,
     "write the output as UTF-8 text for an editor (laid out as\nmode 0); also with /EPPn:name and /T28:n"},
    {"/FROMUTF8", OptionForm::whole, kNoJob, &Options::from_utf8, false, kAllFlags, 0,
     "read the source as UTF-8 text that an editor wrote; also\nwith /APP and /APP:name"},
};

// Where the row's argument begins in `word`, or nullptr when the word does
// not match the row.
const char* argument_of(const char* word, const OptionRow& row) {
  const std::size_t n = std::strlen(row.word);
  switch (row.form) {
    case OptionForm::whole:
      return word_is(word, row.word) ? word + n : nullptr;
    case OptionForm::name:
    case OptionForm::number:
      return prefix_is(word, row.word, n) ? word + n : nullptr;
    case OptionForm::digit_name:
      return prefix_is(word, row.word, n) && mode_of_digit(word[n]) >= 0 && word[n + 1] == ':' ? word + n : nullptr;
  }
  return nullptr;
}

// Does what the row says with the word's argument.
void apply_row(const OptionRow& row, const char* arg, Options& opt) {
  if (row.job) opt.jobs |= job_bit(*row.job);
  if (row.flag != nullptr) opt.*row.flag = true;
  opt.app_flags = static_cast<std::uint8_t>((opt.app_flags & row.keep_app_flags) | row.set_app_flags);
  switch (row.form) {
    case OptionForm::whole:
      if (row.names) opt.var_name = nullptr;
      break;
    case OptionForm::name:
      opt.var_name = arg;
      break;
    case OptionForm::number:
      opt.to_mode = read_mode_number(arg);
      break;
    case OptionForm::digit_name:
      opt.to_mode = static_cast<std::uint16_t>(mode_of_digit(arg[0]));
      opt.from_mode = kAppBodyMode;
      opt.var_name = arg + 2;
      break;
  }
}

// Would the word match an entry of the option table? (Without applying it.)
bool option_word(char* word) { return option_row(word) != nullptr; }

// What parse_options does with the word: a lone "-" is a file word. No
// option holds a second "/", so a word typed with one is an absolute path
// (/home/me/prog.txt, /dev/full), the only kind of path that can begin
// with "/" here.
bool file_word(char* word, bool typed_slash) {
  if (word[0] == '-' && word[1] == '\0') return true;
  if (word[0] != '/' && word[0] != '-') return true;
  return typed_slash && std::strchr(word + 1, '/') != nullptr && !option_word(word);
}

}  // namespace

const std::span<const OptionRow> kOptionTable(kRows);

const OptionRow* option_row(const char* word) {
  for (const OptionRow& row : kOptionTable) {
    if (argument_of(word, row) != nullptr) return &row;
  }
  return nullptr;
}

std::string option_synopsis(const OptionRow& row) {
  std::string s = row.word;
  switch (row.form) {
    case OptionForm::whole:
      break;
    case OptionForm::name:
      s += "name";
      break;
    case OptionForm::number:
      s += "n";
      break;
    case OptionForm::digit_name:
      s += "n:name";
      break;
  }
  return s;
}

bool option_set(const Options& o, const OptionRow& row) {
  if (row.job) return asks(o, *row.job);
  return row.flag != nullptr && o.*row.flag;
}

char* word_for_option(int argc, char* const* argv, const OptionRow& row, bool last) {
  char* found = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argument_of(argv[i], row) == nullptr) continue;
    found = argv[i];
    if (!last) break;
  }
  return found;
}

const OptionRow& option_with_flag(bool Options::*flag) {
  for (const OptionRow& row : kOptionTable) {
    if (row.flag == flag) return row;
  }
  std::abort();
}

const OptionRow& option_named(const char* word) {
  for (const OptionRow& row : kOptionTable) {
    if (std::strcmp(row.word, word) == 0) return row;
  }
  std::abort();
}

bool takes_file_word(const char* word) {
  std::string copy(word);
  const bool typed_slash = copy[0] == '/';
  if (copy.size() > 1 && copy[0] == '-') copy[0] = '/';
  return file_word(copy.data(), typed_slash);
}

bool parse_options(int argc, char** argv, Options& opt) {
  // Everything but the name and the source mode starts afresh.
  const char* var_name = opt.var_name;
  const std::int16_t from_mode = opt.from_mode;
  opt = Options{};
  opt.var_name = var_name;
  opt.from_mode = from_mode;

  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    bool typed_slash = word[0] == '/';
    if (word[0] == '-' && word[1] != '\0') word[0] = '/';
    bool recognised = false;
    if (!file_word(word, typed_slash)) {
      const OptionRow* row = option_row(word);
      if (row != nullptr) apply_row(*row, argument_of(word, *row), opt);
      recognised = row != nullptr;
    } else if (opt.file_words < 2) {
      // Never later than the word's own position, so no unread word is lost.
      ++opt.file_words;
      argv[opt.file_words] = word;
      recognised = true;
    } else {
      recognised = false;
    }
    if (!recognised && opt.bad_word == nullptr) opt.bad_word = word;
  }

  // A new APP file cannot be merged into; a link entry stays possible.
  if (opt.app_flags & APP_CREATE) opt.app_flags = static_cast<std::uint8_t>(opt.app_flags & ~(APP_MERGE | APP_CREATE));
  return opt.shell;
}

}  // namespace kestrel
