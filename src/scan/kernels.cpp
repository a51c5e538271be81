// The choice of the scanner's vector loops: the one place that asks what the
// processor has.
#include "scan/kernels.h"

#include "scan/kernels_sets.h"

namespace {

std::vector<const ScanKernels*> findUsable() {
  std::vector<const ScanKernels*> v;
#if BRANTLE_X86_KERNELS
  __builtin_cpu_init();
  // AVX2 counts only where the system saves the vector registers too,
  // which __builtin_cpu_supports checks.
  if (__builtin_cpu_supports("avx2")) v.push_back(&avx2Kernels);
  if (__builtin_cpu_supports("ssse3")) v.push_back(&ssse3Kernels);
  v.push_back(&sse2Kernels);  // every x86-64 processor has SSE2
#endif
  v.push_back(&scalarKernels);
  return v;
}

}  // namespace

const std::vector<const ScanKernels*>& usableKernels() {
  static const std::vector<const ScanKernels*> v = findUsable();
  return v;
}

const ScanKernels& bestKernels() { return *usableKernels().front(); }

const ScanKernels& kernelsFor(size_t things) {
  const ScanKernels& best = bestKernels();
#if BRANTLE_X86_KERNELS
  if (&best == &ssse3Kernels && things <= 4) return sse2Kernels;
#else
  (void)things;
#endif
  return best;
}
