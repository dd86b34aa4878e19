#include "cli/jobs.h"

#include <cstdlib>

namespace kestrel::cli {

// The steps of each job, defined in its own file, job_<name>.cc.

// Translate: the header rewritten for the output mode and the text
// translated. The body reads the whole source, which tells whether it holds
// a byte from 128 up: only such a source is looked at as UTF-8 text, behind
// the body.
bool write_translate_head(Run& r);
bool write_translate_body(Run& r);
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
// Import: the capture's first line names the program; with /PNAME it names
// the target.
bool prepare_import(Run& r);
bool write_import_head(Run& r);
bool write_import_body(Run& r);

namespace {

constexpr std::uint32_t kEveryJob = 0xFFFFFFFF;
// An HP 28 capture is never an APP entry's source.
constexpr std::uint32_t kAllButAdd = kEveryJob & ~job_bit(Job::add);
constexpr std::uint32_t kAllButImport = kEveryJob & ~job_bit(Job::import);

// clang-format off
constexpr JobSteps kJobs[] = {
    // job            rank: prepare head body  steps: prepare, head, body                         in place  /UTF8  /FROMUTF8  combines with
    {Job::import,     10,      10,      30,      prepare_import,    write_import_head,    write_import_body,    true,  true,  false, kAllButAdd},
    {Job::extract,    20,      30,      20,      prepare_extract,   write_extract_head,   write_extract_body,   true,  true,  false, kEveryJob},
    {Job::remove,     30,      kNoStep, kNoStep, prepare_remove,    nullptr,              nullptr,              true,  false, false, kEveryJob},
    {Job::add,        40,      20,      10,      prepare_add,       write_add_head,       write_add_body,       true,  false, true,  kAllButImport},
    {Job::translate,  250,     250,     250,     prepare_translate, write_translate_head, write_translate_body, true,  true,  true,  kEveryJob},
};
// clang-format on

bool asked(const Options& o, const JobSteps& row) { return row.job == Job::translate ? o.jobs == 0 : asks(o, row.job); }

// Of the jobs asked for, the one first in a step's order; translate, last
// in every order, stands in for none.
const JobSteps* first(const Options& o, std::uint8_t JobSteps::*rank) {
  const JobSteps* chosen = nullptr;
  for (const JobSteps& row : kJobs) {
    const bool takes = row.job == Job::translate || asks(o, row.job);
    if (takes && row.*rank != kNoStep && (chosen == nullptr || row.*rank < chosen->*rank)) chosen = &row;
  }
  return chosen;
}

}  // namespace

const std::span<const JobSteps> kJobTable{kJobs};

const JobSteps& job_row(Job job) {
  for (const JobSteps& row : kJobs)
    if (row.job == job) return row;
  std::abort();
}

bool asked_jobs_accept(const Options& o, bool JobSteps::*what) {
  for (const JobSteps& row : kJobs)
    if (asked(o, row) && !(row.*what)) return false;
  return true;
}

std::optional<JobPair> jobs_that_clash(const Options& o) {
  for (const JobSteps& a : kJobs)
    for (const JobSteps& b : kJobs)
      if (a.job != b.job && asked(o, a) && asked(o, b) && (a.combines & job_bit(b.job)) == 0)
        return JobPair{a.job, b.job};
  return std::nullopt;
}

JobPlan plan_for(const Options& o) {
  JobPlan p{first(o, &JobSteps::prepare_rank), first(o, &JobSteps::head_rank), first(o, &JobSteps::body_rank)};
  for (const JobSteps& row : kJobs)
    if (asks(o, row.job) && row.head == nullptr) p.head = p.body = nullptr;
  return p;
}

}  // namespace kestrel::cli
