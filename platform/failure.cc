#include "platform/failure.h"

#include <cerrno>

namespace kestrel {

// The C runtime of both systems sets the POSIX values.
bool failure_was_refusal() { return errno == EACCES || errno == EPERM || errno == EROFS; }

}  // namespace kestrel
