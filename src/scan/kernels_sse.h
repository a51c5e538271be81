// What the 16-byte kernels (SSE2, SSSE3) share. Everything here has
// internal linkage: each kernel file compiles its own copy for its own
// instruction set, so no copy made for SSSE3 can stand in for SSE2's.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The positions of the 16 bytes v at p (2 more readable) where U+0130
// (C4 B0) or U+212A (E2 84 AA) begins, as a bit mask.
inline uint32_t specialsMask(__m128i v, const uint8_t* p) {
  __m128i v1 = load128(p + 1), v2 = load128(p + 2);
  __m128i i0130 = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC4))),
                                _mm_cmpeq_epi8(v1, _mm_set1_epi8(char(0xB0))));
  __m128i k212a = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE2))),
                                              _mm_cmpeq_epi8(v1, _mm_set1_epi8(char(0x84)))),
                                _mm_cmpeq_epi8(v2, _mm_set1_epi8(char(0xAA))));
  return uint32_t(_mm_movemask_epi8(_mm_or_si128(i0130, k212a)));
}

}  // namespace
