// The UTF-8 sequence every calculator character is written as, in the form
// the re-translation loop writes texts in: one to three bytes, since every
// character the table writes lies in the Basic Multilingual Plane.
#pragma once

#include <array>
#include <cstddef>

#include "codec/charset.h"
#include "codec/escape_text.h"

namespace kestrel {

constexpr std::array<EscapeText, 256> make_utf8_text() {
  std::array<EscapeText, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    const char32_t u = kWrittenAs[c];
    if (u < 0x80) {
      t[c] = {1, {static_cast<char>(u), 0, 0, 0}};
    } else if (u < 0x800) {
      t[c] = {2, {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0, 0}};
    } else {
      t[c] = {3,
              {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
               static_cast<char>(0x80 | (u & 0x3F)), 0}};
    }
  }
  return t;
}
inline constexpr auto kUtf8Text = make_utf8_text();
static_assert([] {
  for (char32_t u : kWrittenAs)
    if (u > 0xFFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  return true;
}());

// The two codes below 128 that UTF-8 writes otherwise than as their own
// byte (the block classes of the UTF-8 form name them).
inline constexpr unsigned char kUtf8LowOthers[2] = {31, 127};
static_assert([] {
  for (int c = 0; c < 128; ++c) {
    const bool other = kUtf8Text[static_cast<std::size_t>(c)].len != 1 ||
                       kUtf8Text[static_cast<std::size_t>(c)].text[0] != static_cast<char>(c);
    if (other != (c == kUtf8LowOthers[0] || c == kUtf8LowOthers[1])) return false;
  }
  return true;
}());

}  // namespace kestrel
