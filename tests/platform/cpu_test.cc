// The C library's answers about the processor agree, feature by feature,
// with the compiler's own probe, which also checks that the system saves
// the register state: a feature mapped to the wrong bit, or one present but
// left off by the system, picks a loop the processor cannot run.
#include "platform/cpu.h"

#include <gtest/gtest.h>

namespace kestrel::test {
namespace {

TEST(Cpu, FeaturesAgreeWithTheCompilersProbe) {
#if defined(__x86_64__)
  const struct {
    CpuFeature feature;
    bool probed;
    const char* name;
  } cases[] = {
      {CpuFeature::avx2, __builtin_cpu_supports("avx2") != 0, "avx2"},
      {CpuFeature::avx512bw, __builtin_cpu_supports("avx512bw") != 0, "avx512bw"},
      {CpuFeature::avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0, "avx512vbmi"},
      {CpuFeature::avx512vbmi2, __builtin_cpu_supports("avx512vbmi2") != 0, "avx512vbmi2"},
      {CpuFeature::bmi2, __builtin_cpu_supports("bmi2") != 0, "bmi2"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_has(c.feature), c.probed) << c.name;
#else
  EXPECT_FALSE(cpu_has(CpuFeature::avx2));
#endif
}

}  // namespace
}  // namespace kestrel::test
