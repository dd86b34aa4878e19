// The signals that end a run from outside (Ctrl-C, kill, a hung-up
// terminal), for the handlers that undo what a run has half done (a
// temporary file, a port's settings) before the process ends.
#pragma once

#include <signal.h>

namespace kestrel {

inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
inline constexpr int kEndSignalCount = 3;

// What one handler replaced, to give back.
struct EndSignalHandlers {
  struct sigaction old[kEndSignalCount];
  bool installed[kEndSignalCount];
};

// Blocks the end signals; `old` receives the mask as it was.
void end_signals_block(sigset_t& old);

// Installs `handler` for each end signal whose action is the default,
// with the end signals blocked while it runs and no SA_RESTART (a wait in
// progress returns at once). A signal the caller chose to ignore (nohup, a
// background job) stays ignored, and one another handler of kestrel holds
// keeps that handler.
void end_signals_install(EndSignalHandlers& h, void (*handler)(int));

// Gives back the actions `end_signals_install` replaced.
void end_signals_restore(const EndSignalHandlers& h);

}  // namespace kestrel
