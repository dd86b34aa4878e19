#include "platform/process.h"

#ifdef __EMSCRIPTEN__
#include <sys/stat.h>
#endif

namespace kestrel {

void process_arguments(int&, char**&) {
#ifdef __EMSCRIPTEN__
  // The web's C library starts a process with the file-creation mask 0777,
  // which would give every new file no permission at all; a new file there
  // gets what it gets under a usual login shell.
  umask(022);
#endif
}

}  // namespace kestrel
