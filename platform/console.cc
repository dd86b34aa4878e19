#include "platform/console.h"

#include <cstring>
#include <string>

namespace kestrel {
namespace {

// UTF-8 forms of the code page 437 bytes 128 to 255.
// clang-format off
constexpr std::string_view kCp437High[128] = {
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};
// clang-format on

char g_buf[4096];
std::size_t g_len = 0;

// Whole pieces only, so that a character never straddles two writes.
void put(std::string_view s) {
  if (g_len + s.size() > sizeof g_buf) console_flush();
  if (s.size() > sizeof g_buf) {
    // Only an argument the user typed can be this long; write it straight through.
    console_out(s.data(), s.size());
    return;
  }
  std::memcpy(g_buf + g_len, s.data(), s.size());
  g_len += s.size();
}

ConsoleForm form() {
  static const ConsoleForm f = console_form();
  return f;
}

// The code page 437 byte of the UTF-8 character at the front of `s`, and
// its length; "?" for a character the code page lacks. A byte that starts
// no UTF-8 character stands for itself.
char cp437_of(std::string_view s, std::size_t& len) {
  for (std::size_t i = 0; i < 128; ++i) {
    if (s.starts_with(kCp437High[i])) {
      len = kCp437High[i].size();
      return static_cast<char>(128 + i);
    }
  }
  const unsigned char c = static_cast<unsigned char>(s[0]);
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  bool whole = n > 1 && n <= s.size();
  for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  len = whole ? n : 1;
  return whole ? '?' : s[0];
}

}  // namespace

std::string_view cp437_utf8(unsigned char c) { return kCp437High[c - 128]; }

void console_write_cp437(std::string_view text) {
  const bool utf8 = form() == ConsoleForm::utf8;
  std::size_t run = 0;  // plain bytes go out in runs
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (utf8 ? c < 128 : c != '\n') continue;
    put(text.substr(run, i - run));
    put(utf8 ? kCp437High[c - 128] : "\r\n");
    run = i + 1;
  }
  put(text.substr(run));
}

void console_write_raw(std::string_view bytes) {
  if (form() == ConsoleForm::utf8) {
    put(bytes);
    return;
  }
  std::string cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 128) {
      cp += bytes[i++];
      continue;
    }
    std::size_t len = 1;
    cp += cp437_of(bytes.substr(i), len);
    i += len;
  }
  put(cp);
}

void console_flush() {
  console_out(g_buf, g_len);
  g_len = 0;
}

}  // namespace kestrel
