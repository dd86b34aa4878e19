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
  bool utf8_output;  // /UTF8 may write the output as UTF-8 text
  bool utf8_source;  // /FROMUTF8 may read the source as UTF-8 text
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

// What job files share; each job's own steps are named only beside its row
// in cli/jobs.cc.

// Translate's first step, which others take before their own: the header
// read, and the source mode taken from it.
bool prepare_translate(Run& r);
// The hint for a source that looks like UTF-8 text read as calculator bytes.
void note_utf8_text(Run& r);

// Message 6, with the name as it was typed.
bool missing_variable(Run& r);

// Messages 4 and 6 on a file that is no APP file say what it is, in the
// words of --info.
[[nodiscard]] bool stop_in_non_app(Run& r, int message, char* arg);

}  // namespace kestrel::cli
