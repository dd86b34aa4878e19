#include "platform/cpu.h"

namespace kestrel {

// Windows names no AVX-512 subset to ask it for, so the compiler's own
// probe answers.
bool cpu_has(CpuFeature feature) { return cpu_probe_has(feature); }

}  // namespace kestrel
