// Vector lanes: SSE2 is part of every x86-64, so the loop may always use
// it there; AVX2 and AVX-512BW are chosen at run time where the processor
// has them.
// WebAssembly built with its vectors takes the SSE2 lanes too. Other
// processors take the byte lanes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTREL_X86 1
#define KESTREL_AVX2 1
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
// WebAssembly with its 128-bit vectors: the compiler maps the SSE2 lanes
// onto them, one instruction each; there is no AVX2.
#include <emmintrin.h>
#define KESTREL_X86 1
#define KESTREL_AVX2 0
#else
#define KESTREL_X86 0
#define KESTREL_AVX2 0
#endif
