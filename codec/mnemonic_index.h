// The reading side's lookup of mnemonics: a mnemonic is two printable ASCII
// characters, so the lookup is one index into a square of the 96
// characters from blank to DEL. Shared by the decoder and by the
// re-translation loop, which resolves escapes inline.
#pragma once

#include <array>
#include <cstddef>

#include "codec/mnemonics.h"

namespace kestrel {

inline constexpr int kFirstPrintable = 32;
inline constexpr int kPrintables = 96;

constexpr bool is_printable_pair(int b1, int b2) {
  return b1 >= kFirstPrintable && b1 < kFirstPrintable + kPrintables && b2 >= kFirstPrintable &&
         b2 < kFirstPrintable + kPrintables;
}

constexpr std::array<unsigned char, kPrintables * kPrintables> make_mnemonic_index() {
  std::array<unsigned char, kPrintables * kPrintables> t{};
  // Filled from the last row back, so that of two equal rows the first would win.
  for (int row = static_cast<int>(MnemonicTable.size()) - 1; row >= 0; --row) {
    const Mnemonic& m = MnemonicTable[static_cast<std::size_t>(row)];
    const int at = (m.text[0] - kFirstPrintable) * kPrintables + (m.text[1] - kFirstPrintable);
    t[static_cast<std::size_t>(at)] = m.code;
  }
  return t;
}

// The code of a printable pair, 0 for no row (every code with a mnemonic is
// 128 or above).
inline constexpr std::array<unsigned char, kPrintables* kPrintables> kMnemonicIndex = make_mnemonic_index();

constexpr int mnemonic_code(int b1, int b2) {
  return kMnemonicIndex[static_cast<std::size_t>((b1 - kFirstPrintable) * kPrintables + (b2 - kFirstPrintable))];
}

// Rows 32 to 39 all hold codes above 159, so "rows 0 to 31 only" for mode 2
// is the same as "a code up to mode 2's escape limit".
static_assert([] {
  for (std::size_t row = 0; row < MnemonicTable.size(); ++row) {
    if ((row < static_cast<std::size_t>(kMode2Rows)) != (MnemonicTable[row].code <= mode_rules(2).escape_limit))
      return false;
  }
  return true;
}());

// The highest code a three-digit escape or a mnemonic may stand for when
// reading a mode that escapes.
constexpr int escape_limit(TranslationMode mode) { return mode_rules(mode).escape_limit; }

}  // namespace kestrel
