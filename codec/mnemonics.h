// The mnemonic table: the two-character names that escape sequences give
// calculator characters from 128 up (codec/modes.h says which modes use them).
#pragma once

#include <array>

#include "codec/modes.h"

namespace kestrel {

struct Mnemonic {
  unsigned char code;
  char text[2];
};

// Rows 0 to 31 are the codes 128 to 159 in order; rows 32 to 39 eight codes
// above 159 that have a mnemonic too. Case matters: "GS" and "Gs" differ.
inline constexpr std::array<Mnemonic, 40> MnemonicTable = {{
    {128, {'<', ')'}}, {129, {'x', '-'}}, {130, {'.', 'V'}}, {131, {'v', '/'}}, {132, {'.', 'S'}}, {133, {'G', 'S'}},
    {134, {'|', '>'}}, {135, {'p', 'i'}}, {136, {'.', 'd'}}, {137, {'<', '='}}, {138, {'>', '='}}, {139, {'=', '/'}},
    {140, {'G', 'a'}}, {141, {'-', '>'}}, {142, {'<', '-'}}, {143, {'|', 'v'}}, {144, {'|', '^'}}, {145, {'G', 'g'}},
    {146, {'G', 'd'}}, {147, {'G', 'e'}}, {148, {'G', 'n'}}, {149, {'G', 'h'}}, {150, {'G', 'l'}}, {151, {'G', 'r'}},
    {152, {'G', 's'}}, {153, {'G', 't'}}, {154, {'G', 'w'}}, {155, {'G', 'D'}}, {156, {'P', 'I'}}, {157, {'G', 'W'}},
    {158, {'[', ']'}}, {159, {'o', 'o'}}, {171, {'<', '<'}}, {176, {'^', 'o'}}, {181, {'G', 'm'}}, {187, {'>', '>'}},
    {215, {'.', 'x'}}, {216, {'O', '/'}}, {223, {'G', 'b'}}, {247, {':', '-'}},
}};

// Rows a reader of mode 2 searches; mode 3 searches all 40.
inline constexpr int kMode2Rows = 32;

}  // namespace kestrel
