#include "support/fault.h"

#include <cerrno>
#include <type_traits>

#include "platform/sys.h"

namespace kestrel::test {
namespace {

Call g_which = Call::any;
// Counting starts at 1, so 0 matches no call.
int g_nth = 0;
int g_error = 0;
int g_count = 0;
// Call::any means that nothing has failed yet. Once set, it stays until the next inject_fault, so
// the hook gets it on later calls too.
Call g_failed = Call::any;
void (*g_hook)(int, Call) = nullptr;
// The calls the wrappers make when they do not fail.
SysCalls g_under = kRealSysCalls;

// True when this call is the one to fail.
bool hit(Call c) {
  // Calls of another kind pass without being counted and without reaching the hook.
  if (g_which != Call::any && g_which != c) return false;
  // With g_nth 2 the counts 1, 2, 3 give false, true, false: one call fails and the later ones
  // work again.
  const bool fail = ++g_count == g_nth;
  if (fail) g_failed = c;
  // The hook runs before the wrapper forwards the call. A matching call that the hook itself makes
  // through sys would be counted and would enter the hook again.
  if (g_hook != nullptr) g_hook(g_count, g_failed);
  // Set after the hook, which may change errno by calls of its own.
  if (fail) errno = g_error;
  return fail;
}

// A failed close or unlock still gives up what it held, as a close does on
// Linux (a port's handle too); a failed isatty answers 0 and a failed getcwd nullptr; a umask call
// is counted but cannot fail.
constexpr bool gives_up(Call c) {
  return c == Call::close || c == Call::unlock_name
#ifdef _WIN32
         || c == Call::comm_close
#endif
      ;
}
template <class Result>
Result failed(Call c) {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(c == Call::isatty ? 0 : -1);
  }
}

#define KESTREL_WRAPPER(result, name, params, args)            \
  result w_##name params {                                     \
    constexpr Call c = Call::name;                             \
    if (!hit(c) || c == Call::umask) return g_under.name args; \
    if (gives_up(c)) {                                         \
      g_under.name args;                                       \
      errno = g_error;                                         \
    }                                                          \
    return failed<result>(c);                                  \
  }
KESTREL_SYS_CALLS(KESTREL_WRAPPER)
#undef KESTREL_WRAPPER

}  // namespace

const char* call_name(Call c) {
#define KESTREL_CALL_TEXT(result, name, params, args) #name,
  static constexpr const char* kNames[] = {"any", KESTREL_SYS_CALLS(KESTREL_CALL_TEXT)};
#undef KESTREL_CALL_TEXT
  return kNames[static_cast<int>(c)];
}

void inject_fault(Call which, int nth, int error) {
  g_which = which;
  g_nth = nth;
  g_error = error;
  g_count = 0;
  g_failed = Call::any;
#define KESTREL_WRAPPER_ENTRY(result, name, params, args) .name = w_##name,
  sys = SysCalls{KESTREL_SYS_CALLS(KESTREL_WRAPPER_ENTRY)};
#undef KESTREL_WRAPPER_ENTRY
}

void fault_beneath(const SysCalls& calls) { g_under = calls; }

int fault_calls() { return g_count; }

void on_fault_call(void (*hook)(int, Call)) { g_hook = hook; }

void clear_faults() {
  sys = kRealSysCalls;
  g_under = kRealSysCalls;
  g_hook = nullptr;
}

}  // namespace kestrel::test
