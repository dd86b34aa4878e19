// Vector lanes: SSE2 is part of every x86-64, so the loop may always use
// it there; AVX2 is chosen at run time where the processor has it. Other
// processors take the byte lanes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTREL_X86 1
#else
#define KESTREL_X86 0
#endif
