/*
 * Answers the DOS drive and directory calls on a system with a single root: the drive is fixed,
 * and the current directory is given without its leading slash.
 */
#include "platform/dos.h"

#include <cstring>

#include "platform/sys.h"

namespace kestrel {
namespace {

constexpr int kDriveC = 3;

int linux_current_drive() { return kDriveC; }

void linux_select_drive(int) {}

int linux_current_directory(char* buf, std::size_t size) {
  char cwd[4096];
  if (sys.getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return -1;
  const char* below = cwd + 1;  // below the root: no leading separator
  std::size_t n = std::strlen(below);
  // The closing zero needs room too, so n may be at most size - 1.
  if (n >= size) return -1;
  std::memcpy(buf, below, n + 1);
  return 0;
}

}  // namespace

const DosCalls kSystemDosCalls = {linux_current_drive, linux_select_drive, linux_current_directory, '/'};
DosCalls dos = kSystemDosCalls;

}  // namespace kestrel
