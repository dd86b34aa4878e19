// The calculator's characters as Unicode characters. Codes 0 to 126 other
// than 31 are ASCII and 160 to 255 are Latin-1; 31, 127 and 128 to 159 are
// the calculator's own symbols. Each code is written as one Unicode
// character; reading also takes the variants other tools use for a few
// symbols, the raw code points U+0000 to U+00FF (so U+001F, U+007F and the
// C1 controls U+0080 to U+009F read as the codes they number), the euro sign
// that later calculators show at 160, and x followed by a combining macron
// for x-bar.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace kestrel {

// How a text's bytes stand for calculator characters: one byte each, as the
// translation modes lay them out, or a UTF-8 sequence each.
enum class CharForm { calculator, utf8 };

struct UnicodeRow {
  unsigned char code;
  char32_t written;       // what a character of this code is written as
  char32_t also[3] = {};  // further characters that read as this code (0: none)
};

// Every code that is not written as its own number, and the two Latin-1
// codes with a variant.
// clang-format off
inline constexpr UnicodeRow UnicodeTable[] = {
    {31, 0x2026},                            // horizontal ellipsis
    {127, 0x2592},                           // medium shade
    {128, 0x2220, {0x2221}},                 // angle
    {129, 0x0101},                           // x-bar (also x and U+0304, see kCombiningMacron)
    {130, 0x2207},                           // nabla
    {131, 0x221A},                           // square root
    {132, 0x222B},                           // integral
    {133, 0x03A3, {0x2211}},                 // sigma: Greek capital and n-ary sum
    {134, 0x25B6, {0x25BA, 0x25B8}},         // right-pointing triangle
    {135, 0x03C0},                           // pi
    {136, 0x2202},                           // partial derivative
    {137, 0x2264},                           // less or equal
    {138, 0x2265},                           // greater or equal
    {139, 0x2260},                           // not equal
    {140, 0x03B1},                           // alpha
    {141, 0x2192},                           // right arrow
    {142, 0x2190},                           // left arrow
    {143, 0x2193},                           // down arrow
    {144, 0x2191},                           // up arrow
    {145, 0x03B3},                           // gamma
    {146, 0x03B4},                           // delta
    {147, 0x03B5},                           // epsilon
    {148, 0x03B7},                           // eta
    {149, 0x03B8},                           // theta
    {150, 0x03BB},                           // lambda
    {151, 0x03C1},                           // rho
    {152, 0x03C3},                           // sigma
    {153, 0x03C4},                           // tau
    {154, 0x03C9},                           // omega
    {155, 0x0394, {0x2206}},                 // Delta: Greek capital and increment
    {156, 0x03A0, {0x220F}},                 // Pi: Greek capital and n-ary product
    {157, 0x03A9, {0x2126}},                 // Omega: Greek capital and ohm sign
    {158, 0x25A0, {0x220E, 0x25AA}},         // black square
    {159, 0x221E},                           // infinity
    {160, 0x00A0, {0x20AC}},                 // no-break space; euro sign on later models
    {181, 0x00B5, {0x03BC}},                 // micro sign; Greek mu
};
// clang-format on

// "x" followed by this combining character reads as x-bar (129).
inline constexpr char32_t kCombiningMacron = 0x0304;
inline constexpr int kXBar = 129;

// The Unicode character each code is written as.
constexpr std::array<char32_t, 256> make_written() {
  std::array<char32_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = static_cast<char32_t>(c);
  for (const UnicodeRow& r : UnicodeTable) t[r.code] = r.written;
  return t;
}
inline constexpr std::array<char32_t, 256> kWrittenAs = make_written();

struct CodePointCode {
  char32_t point;
  unsigned char code;
};

// Every character above U+00FF that reads as a code, sorted by code point.
inline constexpr std::size_t kReadBeyondLatin1 = [] {
  std::size_t n = 0;
  for (const UnicodeRow& r : UnicodeTable) {
    if (r.written > 0xFF) ++n;
    for (char32_t a : r.also)
      if (a != 0) ++n;
  }
  return n;
}();

constexpr std::array<CodePointCode, kReadBeyondLatin1> make_read_index() {
  std::array<CodePointCode, kReadBeyondLatin1> t{};
  std::size_t n = 0;
  for (const UnicodeRow& r : UnicodeTable) {
    if (r.written > 0xFF) t[n++] = {r.written, r.code};
    for (char32_t a : r.also)
      if (a != 0) t[n++] = {a, r.code};
  }
  std::sort(t.begin(), t.end(), [](const CodePointCode& a, const CodePointCode& b) { return a.point < b.point; });
  return t;
}
inline constexpr std::array<CodePointCode, kReadBeyondLatin1> kReadIndex = make_read_index();

// The same as a direct table of the Basic Multilingual Plane, which holds
// every one of them: pages of 64 code points, page_of naming each point's
// page (0: a page with no such character), so that a text dense in them is
// read without a search.
inline constexpr std::size_t kPlanePages = 0x10000 / 64;
inline constexpr std::size_t kReadPageCount = [] {
  std::array<bool, kPlanePages> used{};
  std::size_t n = 1;
  for (const CodePointCode& e : kReadIndex) {
    if (!used[e.point >> 6]) ++n;
    used[e.point >> 6] = true;
  }
  return n;
}();

struct ReadPages {
  std::array<unsigned char, kPlanePages> page_of;
  std::array<std::array<short, 64>, kReadPageCount> code;  // -1: none
};

constexpr ReadPages make_read_pages() {
  ReadPages t{};
  for (auto& page : t.code) page.fill(-1);
  std::size_t n = 1;
  for (const CodePointCode& e : kReadIndex) {
    unsigned char& page = t.page_of[e.point >> 6];
    if (page == 0) page = static_cast<unsigned char>(n++);
    t.code[page][e.point & 63] = e.code;
  }
  return t;
}
static_assert(kReadIndex.back().point < 0x10000 && kReadPageCount <= 256);
inline constexpr ReadPages kReadPages = make_read_pages();

// The code a Unicode character reads as, or -1 when the calculator has none.
constexpr int calculator_code(char32_t u) {
  if (u <= 0xFF) return static_cast<int>(u);
  if (u >= 0x10000) return -1;
  return kReadPages.code[kReadPages.page_of[u >> 6]][u & 63];
}

// Reading is unambiguous: every variant is below U+0100 only where it is
// the code's own number, and no character beyond Latin-1 reads as two codes.
static_assert([] {
  for (const UnicodeRow& r : UnicodeTable) {
    if (r.written <= 0xFF && r.written != r.code) return false;
    for (char32_t a : r.also)
      if (a != 0 && a <= 0xFF) return false;
  }
  for (std::size_t i = 1; i < kReadIndex.size(); ++i)
    if (kReadIndex[i - 1].point == kReadIndex[i].point) return false;
  return true;
}());

}  // namespace kestrel
