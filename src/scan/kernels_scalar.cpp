// The scalar kernels: no vector loop at all. The probe loop stops where it
// starts, so the caller's byte-by-byte end loop covers the whole block; the
// start skip is never asked for at width 1.
#include "scan/kernels.h"
#include "scan/kernels_sets.h"

namespace {

size_t noProbes(const uint8_t*, size_t pos, size_t, uint32_t, const ProbeSet&, bool, StepConfirm, void*) {
  return pos;
}

uint64_t noStarts(const uint8_t*, size_t&, size_t, size_t, const Automaton&) { return 0; }

}  // namespace

const ScanKernels scalarKernels = {"scalar", 1, noProbes, noStarts};
