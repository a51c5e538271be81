// UTF-16 to UTF-8. Logs are mostly ASCII: runs of code units below U+0080
// are narrowed sixteen or eight at a time (SSE2, which every x86-64 processor has) or
// four at a time in a 64-bit word elsewhere; every other unit is encoded on
// its own.
#include "scan/utf16.h"

#include <bit>
#include <cstring>

#include "scan/kernels_sets.h"

#if BRANTLE_X86_KERNELS
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the word loops below read units little-endian");

namespace {

// Encodes one character, starting at unit i; returns the units it took.
size_t encodeOne(const char* p, size_t i, size_t units, bool big, char*& o) {
  uint32_t u = codeUnit(p + 2 * i, big);
  if (u < 0x80) {
    *o++ = char(u);
    return 1;
  }
  if (u < 0x800) {
    *o++ = char(0xC0 | (u >> 6));
    *o++ = char(0x80 | (u & 0x3F));
    return 1;
  }
  if (u >= 0xD800 && u <= 0xDFFF) {
    uint32_t lo = i + 1 < units ? codeUnit(p + 2 * (i + 1), big) : 0;
    if (isHighSurrogate(uint16_t(u)) && lo >= 0xDC00 && lo <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      *o++ = char(0xF0 | (cp >> 18));
      *o++ = char(0x80 | ((cp >> 12) & 0x3F));
      *o++ = char(0x80 | ((cp >> 6) & 0x3F));
      *o++ = char(0x80 | (cp & 0x3F));
      return 2;
    }
    u = 0xFFFD;  // a surrogate without its partner
  }
  *o++ = char(0xE0 | (u >> 12));
  *o++ = char(0x80 | ((u >> 6) & 0x3F));
  *o++ = char(0x80 | (u & 0x3F));
  return 1;
}

// Narrows units from i on while eight (or four) at a time are all below
// U+0080; returns where it stopped.
size_t narrowAscii(const char* p, size_t i, size_t units, bool big, char*& o) {
#if BRANTLE_X86_KERNELS
  const __m128i above = _mm_set1_epi16(short(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * at));
    return big ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
  };
  auto ascii = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, above), zero)) == 0xFFFF;
  };
  for (; i + 16 <= units; i += 16) {
    __m128i a = load(i), b = load(i + 8);
    if (!ascii(_mm_or_si128(a, b))) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
    o += 16;
  }
  for (; i + 8 <= units; i += 8) {
    __m128i v = load(i);
    if (!ascii(v)) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
    o += 8;
  }
#endif
  // Bytes in memory order: a unit's high byte is its second (LE) or first (BE).
  const uint64_t high = big ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
  const int shift = big ? 8 : 0;
  for (; i + 4 <= units; i += 4) {
    uint64_t w;
    std::memcpy(&w, p + 2 * i, 8);
    if (w & high) break;
    for (int k = 0; k < 4; k++) *o++ = char(w >> (16 * k + shift));
  }
  return i;
}

}  // namespace

size_t utf16ToUtf8(const char* p, size_t units, bool bigEndian, char* out) {
  char* o = out;
  size_t i = 0;
  while (i < units) {
    i = narrowAscii(p, i, units, bigEndian, o);
    // Past a unit above ASCII, the next few go one by one before the word
    // loop is tried again, so text without ASCII runs is not tested twice.
    size_t stop = i + 8 < units ? i + 8 : units;
    while (i < stop) i += encodeOne(p, i, units, bigEndian, o);
  }
  return size_t(o - out);
}

ptrdiff_t lastLineFeedUnit(const char* p, size_t units, bool bigEndian) {
  const char lf[2] = {bigEndian ? '\0' : '\n', bigEndian ? '\n' : '\0'};
  for (size_t i = units; i-- > 0;)
    if (p[2 * i] == lf[0] && p[2 * i + 1] == lf[1]) return ptrdiff_t(i);
  return -1;
}
