#include "platform/shell.h"

#include <cstring>

namespace kestrel {

void shell_hand_back(const char* text, std::size_t n) {
  unsigned char area[1 + kShellAreaText];
  if (n > kShellAreaText) {
    std::memcpy(area + 1, text, kShellAreaText - 1);
    area[kShellAreaText] = static_cast<unsigned char>(text[n - 1]);
    n = kShellAreaText;
  } else {
    std::memcpy(area + 1, text, n);
  }
  area[0] = static_cast<unsigned char>(n);
  shell_channel_write(area, n + 1);
}

}  // namespace kestrel
