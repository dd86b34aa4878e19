#include "platform/cpu.h"

namespace kestrel {

// Windows names no AVX-512 subset to ask it for, so the compiler's own
// probe answers; it checks that the system saves the register state too.
bool cpu_has(CpuFeature feature) {
#if defined(__x86_64__)
  // clang-format off
  switch (feature) {
    case CpuFeature::avx2: return __builtin_cpu_supports("avx2");
    case CpuFeature::avx512bw: return __builtin_cpu_supports("avx512bw");
    case CpuFeature::avx512vbmi: return __builtin_cpu_supports("avx512vbmi");
    case CpuFeature::avx512vbmi2: return __builtin_cpu_supports("avx512vbmi2");
    case CpuFeature::bmi2: return __builtin_cpu_supports("bmi2");
  }
  // clang-format on
  return false;
#else
  (void)feature;
  return false;
#endif
}

}  // namespace kestrel
