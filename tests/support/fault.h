// Fault injection over the system-call table: the Nth call (counted over
// every entry, or over one chosen entry) fails with a chosen errno.
#pragma once

#include <string>

// First: on Windows its headers rename stat, fstat and lseek to their
// 64-bit forms, and the entry names below must be renamed alike.
#include "platform/sys.h"

namespace kestrel::test {

// `any`, then every entry of the table by its name.
#define KESTREL_CALL_NAME(result, name, params, args) name,
enum class Call { any, KESTREL_SYS_CALLS(KESTREL_CALL_NAME) };
#undef KESTREL_CALL_NAME

// The entry's name, for messages.
const char* call_name(Call c);

// Installs counting wrappers; the `nth` matching call (1-based) fails with
// `error`. nth 0 fails nothing but still counts. A umask call is counted
// but cannot fail.
void inject_fault(Call which, int nth, int error);
// The calls the wrappers make when they do not fail, in place of the real
// ones until clear_faults: a system with other answers beneath the faults.
void fault_beneath(const SysCalls& calls);
// Calls counted so far (matching ones).
int fault_calls();
// Called after every matching call with the count so far and the kind of
// the failed call (for a child that must report them before it ends).
void on_fault_call(void (*hook)(int count, Call failed));
// Puts the real calls back, also beneath the wrappers.
void clear_faults();

struct ScopedFault {
  ScopedFault(Call which, int nth, int error) { inject_fault(which, nth, error); }
  ~ScopedFault() { clear_faults(); }
};

}  // namespace kestrel::test
