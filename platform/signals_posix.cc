/*
 * Blocks, takes over and gives back the end signals; restore relies on the record install filled,
 * so install must come first on the same struct.
 */
#include "platform/signals_posix.h"

#include <cstring>

namespace kestrel {

void end_signals_block(sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kEndSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
}

void end_signals_install(EndSignalHandlers& h, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
  for (int i = 0; i < kEndSignalCount; ++i) {
    h.installed[i] = false;
    if (sigaction(kEndSignals[i], nullptr, &h.old[i]) != 0) continue;
    // With SA_SIGINFO set, sa_handler is not the member in use, so the flag is tested first; such
    // a signal keeps its handler.
    if ((h.old[i].sa_flags & SA_SIGINFO) != 0 || h.old[i].sa_handler != SIG_DFL) continue;
    h.installed[i] = sigaction(kEndSignals[i], &sa, nullptr) == 0;
  }
}

void end_signals_restore(const EndSignalHandlers& h) {
  for (int i = 0; i < kEndSignalCount; ++i)
    if (h.installed[i]) sigaction(kEndSignals[i], &h.old[i], nullptr);
}

}  // namespace kestrel
