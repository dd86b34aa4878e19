// The translation modes. A transfer file's mode says how its bytes stand
// for calculator characters: whether a line break inside a string is LF or
// CR LF, whether a backslash is doubled and begins escape sequences, and
// which codes from 128 up are written as escapes. Every rule that differs
// between modes is a column of the table below; a new mode is a new row.
#pragma once

#include <array>
#include <cstddef>

namespace kestrel {

// 0 to kModeCount - 1.
using TranslationMode = int;

struct ModeRules {
  char header_digit;     // the T digit of the transfer header
  bool crlf_in_strings;  // a line feed inside a string is written CR LF (read back from either)
  bool escapes;          // a backslash is written doubled and read as the start of an escape
  int escape_limit;      // codes 128 up to this are written as escapes, and escapes stand for codes up to it
  bool forced_escapes;   // a character forced down the escape path is written as an escape, not as its byte
};

// The highest mode, as a number and in the texts that name the modes
// ("0 to 3"); a new row of the table below moves it up by one.
#define KESTREL_LAST_MODE 3
#define KESTREL_TEXT_OF(x) #x
#define KESTREL_TEXT_OF_VALUE(x) KESTREL_TEXT_OF(x)
#define KESTREL_MODE_RANGE "0 to " KESTREL_TEXT_OF_VALUE(KESTREL_LAST_MODE)

inline constexpr int kModeCount = KESTREL_LAST_MODE + 1;

inline constexpr std::array<ModeRules, kModeCount> kModes = {{
    {'0', false, false, 127, false},
    {'1', true, false, 127, false},
    {'2', true, true, 159, false},
    {'3', true, true, 255, true},
}};
static_assert(kModes[kModeCount - 1].header_digit == '0' + KESTREL_LAST_MODE, "one row for every mode");

// `mode` is one of 0 to kModeCount - 1.
constexpr const ModeRules& mode_rules(TranslationMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

constexpr bool is_mode(long long mode) { return mode >= 0 && mode < kModeCount; }

// Whether a mode writes the code `ch` (0 to 255) as an escape.
constexpr bool writes_escaped(const ModeRules& r, int ch) { return ch >= 128 && ch <= r.escape_limit; }

// The mode a header digit names, or -1 when it names none.
constexpr TranslationMode mode_of_digit(int digit) {
  for (std::size_t m = 0; m < kModes.size(); ++m) {
    if (kModes[m].header_digit == digit) return static_cast<TranslationMode>(m);
  }
  return -1;
}

static_assert([] {
  for (std::size_t m = 0; m < kModes.size(); ++m) {
    const ModeRules& r = kModes[m];
    // A mode that escapes writes its escapes with a backslash, so it must double a plain one.
    if (r.escapes != (r.escape_limit >= 128)) return false;
    if (r.forced_escapes && !r.escapes) return false;
    if (mode_of_digit(r.header_digit) != static_cast<TranslationMode>(m)) return false;
  }
  return true;
}());

}  // namespace kestrel
