/*
 * Copies descriptors through sys.fcntl and reports every one as readable, unexamined.
 */
#include "platform/standard_input.h"
#include "platform/sys.h"

namespace kestrel {

int descriptor_copy(int fd) { return sys.fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool descriptor_reads(int) { return true; }

}  // namespace kestrel
