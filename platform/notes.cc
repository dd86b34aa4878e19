/*
 * Hands out errno as it stands, so it must be read before another call changes it.
 */
#include "platform/notes.h"

#include <cerrno>

#include "platform/sys.h"

namespace kestrel {

int last_system_error() { return errno; }

int refusal_error(const char* path) {
  FileStat st;
  return sys.stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
}

}  // namespace kestrel
