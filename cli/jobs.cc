#include "cli/jobs.h"

namespace kestrel::cli {
namespace {

// clang-format off
constexpr JobSteps kJobs[] = {
    // job             prepare  head     body
    {Job::import,      0,       0,       2,       prepare_import,    write_import_head,    write_import_body},
    {Job::extract,     1,       2,       1,       prepare_extract,   write_extract_head,   write_extract_body},
    {Job::remove,      2,       kNoStep, kNoStep, prepare_remove,       nullptr,              nullptr},
    {Job::add,         3,       1,       0,       prepare_add,       write_add_head,       write_add_body},
    {Job::translate,   4,       3,       3,       prepare_translate, write_translate_head, write_translate_body},
};
// clang-format on

// Of the jobs asked for, the one first in a step's order; translate, last
// in every order, stands in for none.
const JobSteps* first(const Options& o, std::uint8_t JobSteps::*order) {
  const JobSteps* chosen = nullptr;
  for (const JobSteps& row : kJobs) {
    const bool asked = row.job == Job::translate || asks(o, row.job);
    if (asked && row.*order != kNoStep && (chosen == nullptr || row.*order < chosen->*order)) chosen = &row;
  }
  return chosen;
}

}  // namespace

const std::span<const JobSteps> kJobTable{kJobs};

JobPlan plan_for(const Options& o) {
  JobPlan p{first(o, &JobSteps::prepare_order), first(o, &JobSteps::head_order), first(o, &JobSteps::body_order)};
  for (const JobSteps& row : kJobs)
    if (asks(o, row.job) && row.head == nullptr) p.head = p.body = nullptr;
  return p;
}

}  // namespace kestrel::cli
