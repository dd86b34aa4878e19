// Fault injection over the system-call table: the Nth call (counted over
// every entry, or over one chosen entry) fails with a chosen errno.
#pragma once

#include <string>

namespace kestrel::test {

enum class Call {
  any, open, read, write, lseek, fsync, close, stat, fstat,
  openat, fstatat, readlinkat, renameat, unlinkat, fchmod, fchown, flock, getrandom,
};

// Installs counting wrappers; the `nth` matching call (1-based) fails with
// `error`. nth 0 fails nothing but still counts.
void inject_fault(Call which, int nth, int error);
// Calls counted so far (matching ones).
int fault_calls();
// Puts the real calls back.
void clear_faults();

struct ScopedFault {
  ScopedFault(Call which, int nth, int error) { inject_fault(which, nth, error); }
  ~ScopedFault() { clear_faults(); }
};

}  // namespace kestrel::test
