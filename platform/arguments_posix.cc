#include <fcntl.h>

#include <cerrno>

#include "platform/process.h"
#include "platform/sys.h"

namespace kestrel {

PathStyle path_style() { return PathStyle::posix; }

std::vector<std::string> expand_file_word(const std::string& word) { return {word}; }

namespace {
bool g_closed[3] = {false, false, false};
}  // namespace

bool process_standard_descriptor_closed(int fd) { return fd >= 0 && fd <= 2 && g_closed[fd]; }
bool process_standard_output_closed() { return g_closed[1]; }

void process_open_standard_descriptors() {
  // Lowest first: the open takes the lowest free number, the one found closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    g_closed[fd] = true;
    const int null = sys.open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (null >= 0 && null != fd) sys.close(null);
  }
}

}  // namespace kestrel
