// The texts the escaping target modes write for characters: a backslash and
// a mnemonic, or a backslash and three decimal digits. Shared by the encoder
// and the re-translation loop, so that both spell every character alike.
#pragma once

#include <array>
#include <cstddef>

#include "codec/mnemonics.h"

namespace kestrel {

// Two to four bytes (one to three for a UTF-8 text, codec/utf8_text.h);
// the rest of `text` is zero.
struct EscapeText {
  unsigned char len;
  char text[4];
};

constexpr EscapeText digits_of(int ch) {
  return {4,
          {'\\', static_cast<char>('0' + ch / 100), static_cast<char>('0' + ch / 10 % 10),
           static_cast<char>('0' + ch % 10)}};
}

constexpr EscapeText mnemonic_of(const Mnemonic& m) { return {3, {'\\', m.text[0], m.text[1], 0}}; }

// Mode 3, forced: the eight codes of rows 32 to 39 keep their mnemonics,
// every other code is written in digits (even one of 128 to 159).
constexpr std::array<EscapeText, 256> make_forced_escape_text() {
  std::array<EscapeText, 256> t{};
  for (int ch = 0; ch < 256; ++ch) t[static_cast<std::size_t>(ch)] = digits_of(ch);
  for (std::size_t row = kMode2Rows; row < MnemonicTable.size(); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

// Mode 3, not forced (only codes from 128 up get here): 128 to 159 by
// their row, the rest as when forced.
constexpr std::array<EscapeText, 256> make_escape_text() {
  std::array<EscapeText, 256> t = make_forced_escape_text();
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    t[MnemonicTable[row].code] = mnemonic_of(MnemonicTable[row]);
  }
  return t;
}

inline constexpr std::array<EscapeText, 256> kForcedEscapeText = make_forced_escape_text();
inline constexpr std::array<EscapeText, 256> kEscapeText = make_escape_text();

static_assert([] {
  for (std::size_t row = 0; row < static_cast<std::size_t>(kMode2Rows); ++row) {
    if (MnemonicTable[row].code != 128 + row) return false;
  }
  return true;
}());

}  // namespace kestrel
