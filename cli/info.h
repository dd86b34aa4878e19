// "--info FILE...": what each file is, in English on standard output, one
// block per file, nothing changed: a transfer file's mode, angle, fraction
// mark and whether its text is UTF-8; an APP file's settings and
// variables; else that it has no transfer header, and where one stands
// further down.
#pragma once

namespace kestrel {

// Shows the n files; 0 when every one could be read, else 2 (the reason
// for each that could not goes to standard error).
int run_info(int n, char** files);

}  // namespace kestrel
