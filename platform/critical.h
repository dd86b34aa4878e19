// Critical errors: a failing disk ("drive not ready", "write protected")
// must fail the call that met it, never stop the program or wait for the
// user. Linux fails the call itself, except for a write past the file-size
// limit, which sends SIGXFSZ: installing ignores that signal, so the write
// fails with EFBIG like any other. On Windows installing sets the error mode
// that makes such calls fail without a dialog. Either way the failing call
// returns its own error, which the job reports as it reports any other, so
// there is no handler to call and no error to record beside errno.
#pragma once

namespace kestrel {

// Once, before the first file is opened.
void platform_install_critical_handler();

}  // namespace kestrel
