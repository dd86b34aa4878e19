// Processor features the vector loops are chosen by. A feature counts only
// when it is active: the processor has it and the system saves its register
// state, so a processor with AVX-512 under a system that leaves the wide
// registers off answers false. Cheap enough to ask often; the answer never
// changes during a run. Processors other than x86-64 have none of them.
#pragma once

namespace kestrel {

enum class CpuFeature { avx2, avx512bw, avx512vbmi, avx512vbmi2, bmi2 };

bool cpu_has(CpuFeature feature);

}  // namespace kestrel
