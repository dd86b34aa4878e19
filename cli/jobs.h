// The steps of each job, one file each: what runs before the output exists
// and what writes it.
#pragma once

#include "cli/run.h"

namespace kestrel::cli {

// The header read, and the source mode taken from it. `reads_all`: the
// job's body reads the whole source, which tells whether it holds a byte
// from 128 up; then the source is looked at as UTF-8 text behind the body
// (note_utf8_text), and only when it does. Else it is looked at here.
bool prepare_translate(Run& r, bool reads_all);

// The hint for a source that looks like UTF-8 text read as calculator bytes.
void note_utf8_text(Run& r);

// The source's header read; a merge target checked for what it holds.
bool prepare_add(Run& r);

// The new entry goes over a final Ctrl-Z; and a last line without its line
// end gets one, so that the new "//" does not join it.
void write_entry_head(Run& r);

// Removal in place, or, with two files, the source without the variable
// written to the target while the source stays as it is.
bool run_removal(Run& r);

// Message 6, with the name as it was typed.
bool missing_variable(Run& r);

// Messages 4 and 6 on a file that is no APP file say what it is, in the
// words of --info.
[[nodiscard]] bool stop_in_non_app(Run& r, int message, char* arg);

// The variable is found before any output exists.
bool prepare_extract(Run& r);

// The capture's first line names the program; with /PNAME it names the target.
bool prepare_import(Run& r);

}  // namespace kestrel::cli
