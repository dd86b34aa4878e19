// Writing a whole block to a descriptor: a write cut short goes on with the
// rest, one interrupted by a signal before it wrote anything is retried, and
// a descriptor the caller left non-blocking (a pipe of an event loop) that
// is full is waited on until it takes more.
#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/sys.h"

namespace kestrel {

// false with errno set when the block could not be written; a write that
// takes no bytes counts as a full disk (ENOSPC).
[[nodiscard]] inline bool write_all(int fd, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const auto done = sys.write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (sys.poll_one(fd, 1, -1) >= 0 || errno == EINTR) continue;
      return false;
    }
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace kestrel
