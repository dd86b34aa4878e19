#include "platform/cpu.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The C library probed the processor and the system's register state before
// main; reading its table spares a second probe at every start.
// Its inline readers return C's _Bool, which clang's C++ does not know.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace kestrel {

bool cpu_has(CpuFeature feature) {
#if defined(CPU_FEATURE_ACTIVE)
  // clang-format off
  switch (feature) {
    case CpuFeature::avx2: return CPU_FEATURE_ACTIVE(AVX2);
    case CpuFeature::avx512bw: return CPU_FEATURE_ACTIVE(AVX512BW);
    case CpuFeature::avx512vbmi: return CPU_FEATURE_ACTIVE(AVX512_VBMI);
    case CpuFeature::avx512vbmi2: return CPU_FEATURE_ACTIVE(AVX512_VBMI2);
    case CpuFeature::bmi2: return CPU_FEATURE_ACTIVE(BMI2);
  }
  // clang-format on
  return false;
#else
  // Without the C library's table the compiler's probe answers.
  return cpu_probe_has(feature);
#endif
}

}  // namespace kestrel
