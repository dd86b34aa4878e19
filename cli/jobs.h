// The steps of each job, one file each: what runs before the output exists
// and what writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cli/options.h"
#include "cli/run.h"

namespace kestrel::cli {

// One row of the job table: the job's three steps, where each stands in
// the order of its step, and what the job accepts. The steps are what runs
// before the output exists (prepare), and what writes the head and the
// body of the output. A run may ask for several jobs that combine: each
// step is taken from the job asked for with the lowest rank in that step,
// and from translate, last in every order, when none is asked for.
struct JobSteps {
  Job job;
  // Ranks go in tens, so that a new job finds a place between two others;
  // kNoStep for a job that writes its output in its own prepare step (the
  // removal): a run asking for it opens no output, also when another job
  // prepared. A job that combines with no other takes any rank.
  std::uint8_t prepare_rank;
  std::uint8_t head_rank;
  std::uint8_t body_rank;
  bool (*prepare)(Run& r);
  bool (*head)(Run& r);  // nullptr with kNoStep
  bool (*body)(Run& r);
  // With one file word the result replaces that file; a job that does not
  // accept it writes to standard output instead.
  bool in_place;
  bool utf8_output;         // /UTF8 may write the output as UTF-8 text
  bool utf8_source;         // /FROMUTF8 may read the source as UTF-8 text
  // The other jobs it may be asked with, job_bit each: two jobs combine
  // when each row names the other.
  std::uint32_t combines;
};
inline constexpr std::uint8_t kNoStep = 0xFF;

// One row for every job, translate's among them.
extern const std::span<const JobSteps> kJobTable;

// The row of `job`.
const JobSteps& job_row(Job job);

// Whether every job the run asks for (translate when none) accepts what
// the member names (in_place, utf8_output, utf8_source).
bool asked_jobs_accept(const Options& o, bool JobSteps::*what);

// Two jobs asked for that do not combine, or nullopt.
struct JobPair {
  Job first;
  Job second;
};
std::optional<JobPair> jobs_that_clash(const Options& o);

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
