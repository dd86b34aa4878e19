// Critical errors. Under DOS a failing disk ("drive not ready", "write
// protected") stops the program with a prompt to the user; kestrel installs
// a handler that records the error and lets the call fail instead. Linux
// fails the call itself, except for a write past the file-size limit, which
// sends SIGXFSZ: installing ignores that signal, so the write fails with
// EFBIG like any other. The record is an indicator of its own, never errno,
// so a successful open that happens to change errno is not taken for a
// failure.
#pragma once

namespace kestrel {

using CriticalErrorHandler = void (*)(unsigned device_error, unsigned error_code, void* device_header);

void platform_install_critical_handler(CriticalErrorHandler handler);

// The error indicator: 0 means no error; the handler sets 13 (access denied).
extern int g_error_indicator;

}  // namespace kestrel
