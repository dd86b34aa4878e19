// Byte rules that hold across the whole system, whatever the platform's
// locale says: only A to Z and a to z have a letter case (umlauts and every
// other byte keep theirs), and only 0 to 9 are digits.
#pragma once

namespace kestrel {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes a byte value or -1 (end of file), as the readers return them.
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace kestrel
