// The steps of each job, one file each: what runs before the output exists
// and what writes it.
#pragma once

#include <cstdint>
#include <span>

#include "cli/options.h"
#include "cli/run.h"

namespace kestrel::cli {

// A job's three steps: what runs before the output exists (prepare), and
// what writes the head and the body of the output. A run may ask for
// several jobs: each step is taken from the job asked for that stands first
// in that step's order, and translate, last in every order, when none is.
struct JobSteps {
  Job job;
  // The job's place in the order of each step, 0 first; kNoStep for a job
  // that writes its output in its own prepare step (the removal): a run
  // asking for it opens no output, also when another job prepared.
  std::uint8_t prepare_order;
  std::uint8_t head_order;
  std::uint8_t body_order;
  bool (*prepare)(Run& r);
  bool (*head)(Run& r);  // nullptr with kNoStep
  bool (*body)(Run& r);
};
inline constexpr std::uint8_t kNoStep = 0xFF;

// One row for every job, translate's among them.
extern const std::span<const JobSteps> kJobTable;

// The jobs whose steps a run takes; head and body nullptr when it writes
// no output.
struct JobPlan {
  const JobSteps* prepare;
  const JobSteps* head;
  const JobSteps* body;
};
JobPlan plan_for(const Options& o);

// The steps of each job, in its own file.

// Translate: the header read, and the source mode taken from it; then the
// header rewritten for the output mode and the text translated. The body
// reads the whole source, which tells whether it holds a byte from 128 up:
// only such a source is looked at as UTF-8 text, behind the body.
bool prepare_translate(Run& r);
bool write_translate_head(Run& r);
bool write_translate_body(Run& r);
// The hint for a source that looks like UTF-8 text read as calculator bytes.
void note_utf8_text(Run& r);

// Add (/APP): the source's header read and a merge target checked for what
// it holds; the new entry goes over a final Ctrl-Z, and a last line without
// its line end gets one, so that the new "//" does not join it.
bool prepare_add(Run& r);
bool write_add_head(Run& r);
bool write_add_body(Run& r);

// Remove: in place, or, with two files, the source without the variable
// written to the target while the source stays as it is.
bool prepare_remove(Run& r);

// Extract: the variable is found before any output exists.
bool prepare_extract(Run& r);
bool write_extract_head(Run& r);
bool write_extract_body(Run& r);
// Message 6, with the name as it was typed.
bool missing_variable(Run& r);

// Messages 4 and 6 on a file that is no APP file say what it is, in the
// words of --info.
[[nodiscard]] bool stop_in_non_app(Run& r, int message, char* arg);

// Import: the capture's first line names the program; with /PNAME it names
// the target.
bool prepare_import(Run& r);
bool write_import_head(Run& r);
bool write_import_body(Run& r);

}  // namespace kestrel::cli
