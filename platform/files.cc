/*
 * Sorts a path by a single stat call; when that fails, it counts as missing.
 */
#include "platform/files.h"

#include "platform/sys.h"

namespace kestrel {

PathKind path_kind(const char* path) {
  struct stat st;
  if (sys.stat(path, &st) != 0) return PathKind::missing;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

}  // namespace kestrel
