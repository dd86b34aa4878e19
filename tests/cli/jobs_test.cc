#include "cli/jobs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrel::cli {
namespace {

using Rank = std::uint8_t JobSteps::*;
constexpr Rank kRanks[] = {&JobSteps::prepare_rank, &JobSteps::head_rank, &JobSteps::body_rank};

// Two jobs run together only when each row names the other, so a new row
// that names none combines with none, whatever the others say.
bool combine(const JobSteps& a, const JobSteps& b) {
  return (a.combines & job_bit(b.job)) != 0 && (b.combines & job_bit(a.job)) != 0;
}

// Two jobs that combine with one rank in a step would leave that step to
// the rows' order in the table.
TEST(JobTable, RowsAgreeWithEachOther) {
  for (const JobSteps& a : kJobTable) {
    SCOPED_TRACE(static_cast<int>(a.job));
    EXPECT_EQ(&job_row(a.job), &a);
    EXPECT_EQ(a.head == nullptr, a.head_rank == kNoStep);
    EXPECT_EQ(a.body == nullptr, a.body_rank == kNoStep);
    EXPECT_NE(a.prepare, nullptr);
    for (const JobSteps& b : kJobTable) {
      if (&a == &b) continue;
      if (!combine(a, b)) continue;
      for (Rank rank : kRanks)
        if (a.*rank != kNoStep) {
          EXPECT_NE(a.*rank, b.*rank) << static_cast<int>(b.job);
        }
    }
  }
  // Translate stands in for every job asked for none: it accepts all.
  const JobSteps& t = job_row(Job::translate);
  EXPECT_TRUE(t.in_place && t.utf8_output && t.utf8_source);
  for (Rank rank : kRanks)
    for (const JobSteps& row : kJobTable)
      if (row.job != Job::translate && row.*rank != kNoStep) {
        EXPECT_LT(row.*rank, t.*rank);
      }
}

}  // namespace
}  // namespace kestrel::cli
