/*
 * Two paths match when both can be looked at and share device and inode, so hard links match too.
 */
#include "platform/files.h"
#include "platform/sys.h"

namespace kestrel {

bool same_existing_file(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (sys.stat(a, &sa) != 0) return false;
  if (sys.stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kestrel
