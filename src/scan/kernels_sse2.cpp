// The SSE2 kernels, 16 bytes at a time: what every x86-64 processor has.
// Without a byte shuffle there are no nibble tables, so the probe loop
// tests each keyword in turn and the start skip each start in turn.
#include <emmintrin.h>

#include "scan/kernels.h"
#include "scan/kernels_sets.h"
#include "scan/kernels_sse.h"

#if BRANTLE_X86_KERNELS
namespace {

// NP > 0 is the number of probes, fixed so that the loop over them
// unrolls; NP == 0 takes any number up to maxProbes.
template <int NP>
size_t probeLoop(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const ProbeSet& ps,
                 bool specials, StepConfirm confirm, void* ctx) {
  const std::vector<Probe>& probes = ps.List;
  const size_t np = NP > 0 ? size_t(NP) : probes.size();
  __m128i want[maxProbes][3];
  uint32_t off[maxProbes][3];
  for (size_t k = 0; k < np; k++)
    for (int j = 0; j < 3; j++) {
      want[k][j] = _mm_set1_epi8(char(probes[k].Byte[j] | 0x20));
      off[k][j] = probes[k].Off[j];
    }
  const __m128i v20 = _mm_set1_epi8(0x20);
  for (; pos + 16 + reach <= limit; pos += 16) {
    const uint8_t* p = u + pos;
    __m128i v = load128(p);
    __m128i vf = _mm_or_si128(v, v20);  // every probe's first byte is at offset 0
    __m128i acc = _mm_setzero_si128();
    for (size_t k = 0; k < np; k++) {
      __m128i a = _mm_cmpeq_epi8(vf, want[k][0]);
      __m128i b = _mm_cmpeq_epi8(_mm_or_si128(load128(p + off[k][1]), v20), want[k][1]);
      __m128i c = _mm_cmpeq_epi8(_mm_or_si128(load128(p + off[k][2]), v20), want[k][2]);
      acc = _mm_or_si128(acc, _mm_and_si128(_mm_and_si128(a, b), c));
    }
    uint64_t m = uint32_t(_mm_movemask_epi8(acc));
    if (specials && _mm_movemask_epi8(v)) m |= specialsMask(v, p);
    if (m && confirm(ctx, pos, m)) return pos;
  }
  return pos;
}

size_t probes(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const ProbeSet& ps, bool specials,
              StepConfirm confirm, void* ctx) {
  switch (ps.List.size()) {
    case 1: return probeLoop<1>(u, pos, limit, reach, ps, specials, confirm, ctx);
    case 2: return probeLoop<2>(u, pos, limit, reach, ps, specials, confirm, ctx);
    case 3: return probeLoop<3>(u, pos, limit, reach, ps, specials, confirm, ctx);
    case 4: return probeLoop<4>(u, pos, limit, reach, ps, specials, confirm, ctx);
    case 5: return probeLoop<5>(u, pos, limit, reach, ps, specials, confirm, ctx);
    case 6: return probeLoop<6>(u, pos, limit, reach, ps, specials, confirm, ctx);
    default: return probeLoop<0>(u, pos, limit, reach, ps, specials, confirm, ctx);
  }
}

// The start mask of the startChunk bytes at p, 16 at a time: bit i is set
// when the bytes from p[i], with 0x20 or-ed in, begin with a start.
uint64_t startMask(const uint8_t* p, const std::vector<StartBytes>& starts) {
  static_assert(startChunk % 16 == 0);
  const __m128i v20 = _mm_set1_epi8(0x20);
  uint64_t m = 0;
  for (size_t h = 0; h < startChunk; h += 16) {
    __m128i v[4];
    for (size_t j = 0; j < 4; j++) v[j] = _mm_or_si128(load128(p + h + j), v20);
    __m128i acc = _mm_setzero_si128();
    for (const StartBytes& sb : starts) {
      __m128i e = _mm_cmpeq_epi8(v[0], _mm_set1_epi8(char(sb.B[0])));
      for (int j = 1; j < sb.Len; j++)
        e = _mm_and_si128(e, _mm_cmpeq_epi8(v[j], _mm_set1_epi8(char(sb.B[j]))));
      acc = _mm_or_si128(acc, e);
    }
    m |= uint64_t(uint32_t(_mm_movemask_epi8(acc))) << h;
  }
  return m;
}

uint64_t starts(const uint8_t* u, size_t& at, size_t n, size_t limit, const Automaton& a) {
  for (; at < n && at + startChunk + startReach <= limit; at += startChunk)
    if (uint64_t m = startMask(u + at, a.Starts)) return m;
  return 0;
}

}  // namespace

const ScanKernels sse2Kernels = {"sse2", 16, probes, starts};
#endif
