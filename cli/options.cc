#include "cli/options.h"

#include <cstddef>
#include <cstdint>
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

// Tests one option word against the table in its order; false when no entry
// matches. Sets `shell` for "/SHELL".
bool apply_option(char* word, Options& opt, int& shell) {
  if (word_is(word, "/APP")) {
    opt.app = 1;
    opt.var_name = nullptr;
  } else if (prefix_is(word, "/APP:", 5)) {
    opt.app = 1;
    opt.var_name = word + 5;
  } else if (prefix_is(word, "/APPDEL:", 8)) {
    opt.app_del = 1;
    opt.var_name = word + 8;
  } else if (word_is(word, "/CREATE")) {
    opt.app_flags = static_cast<std::uint8_t>(opt.app_flags | APP_CREATE);
  } else if (word_is(word, "/DREM")) {
    opt.drem = 1;
  } else if (prefix_is(word, "/EPP", 4) && mode_of_digit(word[4]) >= 0 && word[5] == ':') {
    opt.epp = 1;
    opt.to_mode = static_cast<std::uint16_t>(mode_of_digit(word[4]));
    opt.from_mode = kAppBodyMode;
    opt.var_name = word + 6;
  } else if (word_is(word, "/LINK")) {
    opt.app_flags = static_cast<std::uint8_t>((opt.app_flags & APP_CREATE) | APP_LINK | APP_MERGE);
  } else if (word_is(word, "/MERGE")) {
    opt.app_flags = static_cast<std::uint8_t>((opt.app_flags & APP_CREATE) | APP_MERGE);
  } else if (word_is(word, "/OVER")) {
    opt.over = 1;
  } else if (word_is(word, "/PNAME")) {
    opt.pname = 1;
  } else if (word_is(word, "/SHELL")) {
    shell = 1;
  } else if (prefix_is(word, "/T28:", 5)) {
    opt.t28 = 1;
    opt.to_mode = read_mode_number(word + 5);
  } else if (prefix_is(word, "/T48:", 5)) {
    opt.to_mode = read_mode_number(word + 5);
  } else if (word_is(word, "/UTF8")) {
    opt.utf8 = 1;
  } else if (word_is(word, "/FROMUTF8")) {
    opt.from_utf8 = 1;
  } else {
    return false;
  }
  return true;
}

// Would the word match an entry of the option table? (Without applying it.)
bool option_word(char* word) {
  Options scratch;
  int shell = 0;
  return apply_option(word, scratch, shell);
}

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

bool takes_file_word(const char* word) {
  std::string copy(word);
  const bool typed_slash = copy[0] == '/';
  if (copy.size() > 1 && copy[0] == '-') copy[0] = '/';
  return file_word(copy.data(), typed_slash);
}

int parse_options(int argc, char** argv, Options& opt) {
  opt.bad_word = nullptr;
  opt.to_mode = 0;
  opt.t28 = 0;
  opt.pname = 0;
  opt.app = 0;
  opt.over = 0;
  opt.epp = 0;
  opt.app_del = 0;
  opt.drem = 0;
  opt.utf8 = 0;
  opt.from_utf8 = 0;
  opt.app_flags = 0;
  opt.file_count = 1;
  int shell = 0;

  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    bool typed_slash = word[0] == '/';
    if (word[0] == '-' && word[1] != '\0') word[0] = '/';
    bool recognised = false;
    if (!file_word(word, typed_slash)) {
      recognised = apply_option(word, opt, shell);
    } else if (opt.file_count <= 2) {
      // Never later than the word's own position, so no unread word is lost.
      argv[opt.file_count] = word;
      ++opt.file_count;
      recognised = true;
    } else {
      recognised = false;
    }
    if (!recognised && opt.bad_word == nullptr) opt.bad_word = word;
  }

  // A new APP file cannot be merged into; a link entry stays possible.
  if (opt.app_flags & APP_CREATE) opt.app_flags = static_cast<std::uint8_t>(opt.app_flags & ~(APP_MERGE | APP_CREATE));
  return shell;
}

}  // namespace kestrel
