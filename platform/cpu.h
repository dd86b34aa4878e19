// Processor features the vector loops are chosen by. A feature counts only
// when it is active: the processor has it and the system saves its register
// state, so a processor with AVX-512 under a system that leaves the wide
// registers off answers false. Cheap enough to ask often; the answer never
// changes during a run. Processors other than x86-64 have none of them.
#pragma once

namespace kestrel {

enum class CpuFeature { avx2, avx512bw, avx512vbmi, avx512vbmi2, bmi2 };

bool cpu_has(CpuFeature feature);

// The compiler's own probe of the same features (it checks the register
// state too): where the system keeps no table of its own, cpu_has answers
// with it. Inline, so that a program that never calls it does not carry the
// compiler library's probe, which runs at every start.
inline bool cpu_probe_has(CpuFeature feature) {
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
