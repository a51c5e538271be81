// The AVX2 kernels, 32 bytes at a time; this file alone is compiled for
// AVX2. Every keyword, and every start, is tested at once through the
// nibble tables. Only plain data is touched here (no inline function of a
// shared header), so no AVX2 copy of such a function can reach the rest of
// the program.
#include <immintrin.h>

#include "scan/kernels.h"
#include "scan/kernels_sets.h"

#if BRANTLE_X86_KERNELS
namespace {

inline __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i table256(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The lanes of one step's bytes x at one offset: bit k of a byte is set when
// thing k may have that byte there (both with 0x20 or-ed in).
inline __m256i nibbleLook(__m256i x, __m256i lo, __m256i hi) {
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  x = _mm256_or_si256(x, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x, low4)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(x, 4), low4)));
}

inline uint64_t nonZero(__m256i r) {
  return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
}

size_t probes(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const ProbeSet& ps, bool specials,
              StepConfirm confirm, void* ctx) {
  const NibbleTable& t = ps.Nibbles;
  const __m256i lo0 = table256(t.Lo[0]), hi0 = table256(t.Hi[0]);
  const __m256i lo1 = table256(t.Lo[1]), hi1 = table256(t.Hi[1]);
  const __m256i lo2 = table256(t.Lo[2]), hi2 = table256(t.Hi[2]);
  const size_t o1 = t.Off[1], o2 = t.Off[2];
  const __m256i c4 = _mm256_set1_epi8(char(0xC4)), b0 = _mm256_set1_epi8(char(0xB0));
  const __m256i e2 = _mm256_set1_epi8(char(0xE2)), x84 = _mm256_set1_epi8(char(0x84));
  const __m256i aa = _mm256_set1_epi8(char(0xAA));
  for (; pos + 32 + reach <= limit; pos += 32) {
    const uint8_t* p = u + pos;
    __m256i v = load256(p);
    __m256i r = _mm256_and_si256(nibbleLook(v, lo0, hi0), nibbleLook(load256(p + o1), lo1, hi1));
    uint64_t m = nonZero(_mm256_and_si256(r, nibbleLook(load256(p + o2), lo2, hi2)));
    if (specials && _mm256_movemask_epi8(v)) {
      __m256i v1 = load256(p + 1), v2 = load256(p + 2);
      __m256i sp = _mm256_or_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(v, c4), _mm256_cmpeq_epi8(v1, b0)),
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, e2), _mm256_cmpeq_epi8(v1, x84)),
                           _mm256_cmpeq_epi8(v2, aa)));
      m |= uint32_t(_mm256_movemask_epi8(sp));
    }
    if (m && confirm(ctx, pos, m)) return pos;
  }
  return pos;
}

uint64_t starts(const uint8_t* u, size_t& at, size_t n, size_t limit, const Automaton& a) {
  static_assert(startChunk == 32 && startReach == 3, "one step is one chunk, four offsets");
  const NibbleTable& t = a.StartTable;
  const __m256i lo0 = table256(t.Lo[0]), hi0 = table256(t.Hi[0]), lo1 = table256(t.Lo[1]);
  const __m256i hi1 = table256(t.Hi[1]), lo2 = table256(t.Lo[2]), hi2 = table256(t.Hi[2]);
  const __m256i lo3 = table256(t.Lo[3]), hi3 = table256(t.Hi[3]);
  for (; at < n && at + startChunk + startReach <= limit; at += startChunk) {
    const uint8_t* p = u + at;
    __m256i r = _mm256_and_si256(nibbleLook(load256(p), lo0, hi0), nibbleLook(load256(p + 1), lo1, hi1));
    r = _mm256_and_si256(
        r, _mm256_and_si256(nibbleLook(load256(p + 2), lo2, hi2), nibbleLook(load256(p + 3), lo3, hi3)));
    if (uint64_t m = nonZero(r)) return m;
  }
  return 0;
}

}  // namespace

const ScanKernels avx2Kernels = {"avx2", 32, probes, starts};
#endif
