// The kernel sets the build has, for kernels.cpp: the vector ones only on
// x86-64 (each file compiled with its own instruction set), the scalar one
// everywhere.
#pragma once

struct ScanKernels;

#if defined(__x86_64__) && !defined(BRANTLE_SCALAR)
#define BRANTLE_X86_KERNELS 1
extern const ScanKernels avx2Kernels;
extern const ScanKernels ssse3Kernels;
extern const ScanKernels sse2Kernels;
#else
#define BRANTLE_X86_KERNELS 0
#endif
extern const ScanKernels scalarKernels;
