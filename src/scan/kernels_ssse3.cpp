// The SSSE3 kernels, 16 bytes at a time; this file alone is compiled for
// SSSE3, which most x86-64 processors without AVX2 have. Its byte shuffle
// gives the nibble tables, so every keyword, and every start, is tested at
// once as with AVX2. Only plain data is touched here (no inline function of
// a shared header), so no SSSE3 copy of such a function can reach the rest
// of the program.
#include <tmmintrin.h>

#include "scan/kernels.h"
#include "scan/kernels_sets.h"
#include "scan/kernels_sse.h"

#if BRANTLE_X86_KERNELS
namespace {

// The lanes of one step's bytes x at one offset: bit k of a byte is set when
// thing k may have that byte there (both with 0x20 or-ed in).
inline __m128i nibbleLook(__m128i x, __m128i lo, __m128i hi) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  x = _mm_or_si128(x, _mm_set1_epi8(0x20));
  return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, low4)),
                       _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), low4)));
}

inline uint64_t nonZero(__m128i r) {
  return uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(r, _mm_setzero_si128())));
}

size_t probes(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const ProbeSet& ps, bool specials,
              StepConfirm confirm, void* ctx) {
  const NibbleTable& t = ps.Nibbles;
  const __m128i lo0 = load128(t.Lo[0]), hi0 = load128(t.Hi[0]);
  const __m128i lo1 = load128(t.Lo[1]), hi1 = load128(t.Hi[1]);
  const __m128i lo2 = load128(t.Lo[2]), hi2 = load128(t.Hi[2]);
  const size_t o1 = t.Off[1], o2 = t.Off[2];
  for (; pos + 16 + reach <= limit; pos += 16) {
    const uint8_t* p = u + pos;
    __m128i v = load128(p);
    __m128i r = _mm_and_si128(nibbleLook(v, lo0, hi0), nibbleLook(load128(p + o1), lo1, hi1));
    uint64_t m = nonZero(_mm_and_si128(r, nibbleLook(load128(p + o2), lo2, hi2)));
    if (specials && _mm_movemask_epi8(v)) m |= specialsMask(v, p);
    if (m && confirm(ctx, pos, m)) return pos;
  }
  return pos;
}

uint64_t starts(const uint8_t* u, size_t& at, size_t n, size_t limit, const Automaton& a) {
  static_assert(startChunk == 32 && startReach == 3, "one chunk is two steps, four offsets");
  const NibbleTable& t = a.StartTable;
  const __m128i lo0 = load128(t.Lo[0]), hi0 = load128(t.Hi[0]), lo1 = load128(t.Lo[1]);
  const __m128i hi1 = load128(t.Hi[1]), lo2 = load128(t.Lo[2]), hi2 = load128(t.Hi[2]);
  const __m128i lo3 = load128(t.Lo[3]), hi3 = load128(t.Hi[3]);
  for (; at < n && at + startChunk + startReach <= limit; at += startChunk) {
    uint64_t m = 0;
    for (size_t h = 0; h < startChunk; h += 16) {
      const uint8_t* p = u + at + h;
      __m128i r = _mm_and_si128(nibbleLook(load128(p), lo0, hi0), nibbleLook(load128(p + 1), lo1, hi1));
      r = _mm_and_si128(
          r, _mm_and_si128(nibbleLook(load128(p + 2), lo2, hi2), nibbleLook(load128(p + 3), lo3, hi3)));
      m |= nonZero(r) << h;
    }
    if (m) return m;
  }
  return 0;
}

}  // namespace

const ScanKernels ssse3Kernels = {"ssse3", 16, probes, starts};
#endif
