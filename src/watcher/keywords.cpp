// The keyword test and the block scanner of the tail reader.
#include "watcher/keywords.h"

#include <algorithm>
#include <cstring>

#include "watcher/lowercase.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// How common a byte is in log text, folded to lowercase; probes use the two
// rarest bytes of a keyword so that false candidates stay few.
int commonness(uint8_t c) {
  static const char* ranked = " etaoinsr0123456789.:-hldcu/m_[]=pf,gwyb()vk'\"x>j<qz";
  if (const char* at = std::strchr(ranked, c); at && c) return 100 - int(at - ranked);
  return 0;
}

bool isLetter(uint8_t c) { return c >= 'a' && c <= 'z'; }

Probe makeProbe(uint32_t index, const std::string& kw) {
  // Offsets beyond 32 would need more of the line before the vector loop can
  // start; the first 32 bytes of a keyword tell it apart well enough.
  size_t last = std::min<size_t>(kw.size(), 32) - 1;
  size_t mid = 0;
  for (size_t i = 1; i < last; i++)
    if (mid == 0 || commonness(uint8_t(kw[i])) < commonness(uint8_t(kw[mid]))) mid = i;
  Probe p;
  p.Keyword = index;
  size_t offs[3] = {0, mid, last};
  for (int i = 0; i < 3; i++) {
    p.Off[i] = uint32_t(offs[i]);
    p.Byte[i] = uint8_t(kw[offs[i]]);
    p.Fold[i] = isLetter(p.Byte[i]) ? 0x20 : 0;
  }
  return p;
}

// The keyword kw (a lowercase ASCII form) at s, with ASCII letters folded.
bool foldEq(const char* s, const std::string& kw) {
  for (size_t j = 0; j < kw.size(); j++)
    if (asciiLower(s[j]) != kw[j]) return false;
  return true;
}

// The block scanner's inner loop finds, one vector at a time, the byte
// positions at which some probe hits, or a byte that needs the Unicode path
// (>= 0x80; with specialsOnly only C4 and E2, which begin U+0130 and U+212A).

// Each probe's position test, on one byte position.
inline bool probeAt(const uint8_t* p, const Probe& pr) {
  return uint8_t(p[pr.Off[0]] | pr.Fold[0]) == pr.Byte[0] &&
         uint8_t(p[pr.Off[2]] | pr.Fold[2]) == pr.Byte[2] &&
         uint8_t(p[pr.Off[1]] | pr.Fold[1]) == pr.Byte[1];
}
inline bool needsUnicode(uint8_t c, bool specialsOnly) {
  return c >= 0x80 && (!specialsOnly || c == 0xC4 || c == 0xE2);
}

constexpr size_t maxVecProbes = 8;

template <class Confirm>
[[maybe_unused]] size_t nextHitScalar(const uint8_t* u, size_t pos, size_t n, const std::vector<Probe>& probes,
                                      uint32_t maxOff, bool specialsOnly, Confirm&& confirm) {
  for (; pos + 16 + maxOff <= n; pos += 16) {
    uint64_t m = 0;
    for (int i = 0; i < 16; i++) {
      bool hit = needsUnicode(u[pos + i], specialsOnly);
      for (const Probe& pr : probes) hit = hit || probeAt(u + pos + i, pr);
      if (hit) m |= uint64_t(1) << i;
    }
    if (m && confirm(pos, m)) return pos;
  }
  return pos;
}

// The vector loops, one per instruction set. V is the vector type; the
// macros name its operations.
#define BRANTLE_VECTOR_LOOP(V, W, LOAD, SET1, OR, AND, EQ, MASK, ZERO)                        \
  size_t np = probes.size() < maxVecProbes ? probes.size() : maxVecProbes;                       \
  V want[maxVecProbes][3], fold[maxVecProbes][3];                                               \
  for (size_t k = 0; k < np; k++)                                                               \
    for (int j = 0; j < 3; j++) {                                                               \
      want[k][j] = SET1(char(probes[k].Byte[j]));                                               \
      fold[k][j] = SET1(char(probes[k].Fold[j]));                                               \
    }                                                                                           \
  const V c4 = SET1(char(0xC4)), e2 = SET1(char(0xE2));                                         \
  for (; pos + W + maxOff <= n; pos += W) {                                                     \
    const uint8_t* p = u + pos;                                                                 \
    V v = LOAD(p);                                                                              \
    V acc = ZERO();                                                                             \
    for (size_t k = 0; k < np; k++) {                                                           \
      const Probe& pr = probes[k];                                                              \
      V a = EQ(OR(LOAD(p + pr.Off[0]), fold[k][0]), want[k][0]);                                \
      V b = EQ(OR(LOAD(p + pr.Off[1]), fold[k][1]), want[k][1]);                                \
      V c = EQ(OR(LOAD(p + pr.Off[2]), fold[k][2]), want[k][2]);                                \
      acc = OR(acc, AND(AND(a, b), c));                                                         \
    }                                                                                           \
    uint64_t m = uint32_t(MASK(acc));                                                           \
    uint32_t high = uint32_t(MASK(v));                                                          \
    if (high) {                                                                                 \
      if (specialsOnly) high = uint32_t(MASK(OR(EQ(v, c4), EQ(v, e2))));                        \
      m |= high;                                                                                \
    }                                                                                           \
    for (size_t k = np; k < probes.size(); k++)                                                 \
      for (int i = 0; i < W; i++)                                                               \
        if (probeAt(p + i, probes[k])) m |= uint64_t(1) << i;                                   \
    if (m && confirm(pos, m)) return pos;                                                       \
  }                                                                                             \
  return pos;

#if defined(__SSE2__)
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <class Confirm>
size_t nextHitSse2(const uint8_t* u, size_t pos, size_t n, const std::vector<Probe>& probes,
                   uint32_t maxOff, bool specialsOnly, Confirm&& confirm) {
  BRANTLE_VECTOR_LOOP(__m128i, 16, load128, _mm_set1_epi8, _mm_or_si128, _mm_and_si128, _mm_cmpeq_epi8,
                      _mm_movemask_epi8, _mm_setzero_si128)
}

__attribute__((target("avx2"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <class Confirm>
__attribute__((target("avx2"))) size_t nextHitAvx2(const uint8_t* u, size_t pos, size_t n,
                                                    const std::vector<Probe>& probes, uint32_t maxOff,
                                                    bool specialsOnly, Confirm&& confirm) {
  BRANTLE_VECTOR_LOOP(__m256i, 32, load256, _mm256_set1_epi8, _mm256_or_si256, _mm256_and_si256,
                      _mm256_cmpeq_epi8, _mm256_movemask_epi8, _mm256_setzero_si256)
}
#endif
#undef BRANTLE_VECTOR_LOOP

// Runs the widest inner loop this processor has: from pos, one vector at a
// time, calling confirm(vector position, mask) for every vector with a hit
// until it returns true. Returns where it stopped: the vector confirmed, or
// the first position too close to n for a whole vector and its probes.
bool haveAvx2() {
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

template <class Confirm>
size_t runKernel(const uint8_t* u, size_t pos, size_t n, const KeywordSet& ks, bool specialsOnly,
                 size_t& width, Confirm&& confirm) {
#if defined(__SSE2__)
  if (haveAvx2()) {
    width = 32;
    return nextHitAvx2(u, pos, n, ks.Probes, ks.MaxOff, specialsOnly, confirm);
  }
  width = 16;
  return nextHitSse2(u, pos, n, ks.Probes, ks.MaxOff, specialsOnly, confirm);
#else
  width = 16;
  return nextHitScalar(u, pos, n, ks.Probes, ks.MaxOff, specialsOnly, confirm);
#endif
}

inline int ctz(uint32_t m) { return __builtin_ctz(m); }

bool hasSpecial(std::string_view line) {
  return line.find("\xC4\xB0") != std::string_view::npos ||
         line.find("\xE2\x84\xAA") != std::string_view::npos;
}

// The first keyword in list order whose ASCII form occurs in line with
// letters folded; non-ASCII forms are not looked at.
int findFolded(KeywordSet& ks, std::string_view line) {
  const char* s = line.data();
  size_t n = line.size();
  int best = int(ks.Lower.size());
  auto tryAt = [&](size_t pos, const Probe& pr) {
    const std::string& kw = ks.Lower[pr.Keyword];
    if (int(pr.Keyword) < best && pos + kw.size() <= n && foldEq(s + pos, kw)) best = int(pr.Keyword);
  };
  if (ks.Probes.empty()) return -1;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  size_t width;
  size_t pos = runKernel(u, 0, n, ks, true, width, [&](size_t at, uint64_t mask) {
    for (uint64_t m = mask; m; m &= m - 1) {
      size_t p = at + size_t(__builtin_ctzll(m));
      for (const Probe& pr : ks.Probes) {
        if (int(pr.Keyword) >= best) break;  // probes are in keyword order
        if (probeAt(u + p, pr)) tryAt(p, pr);
      }
    }
    // Nothing can beat the first keyword that has a probe.
    return int(ks.Probes.front().Keyword) >= best;
  });
  if (int(ks.Probes.front().Keyword) >= best) return best;
  for (; pos < n; pos++)
    for (const Probe& pr : ks.Probes) {
      if (int(pr.Keyword) >= best) break;
      tryAt(pos, pr);
    }
  return best < int(ks.Lower.size()) ? best : -1;
}

// The Unicode path: the line is lowercased a window at a time, the last
// MaxLen - 1 bytes of each window kept in front of the next, so that memory
// stays small however long the line is.
int findUnicode(KeywordSet& ks, std::string_view line) {
  const size_t step = 4096;
  size_t keep = ks.MaxLen > 0 ? ks.MaxLen - 1 : 0;
  std::fill(ks.Found.begin(), ks.Found.end(), 0);
  int first = -1;  // the first non-empty keyword: once found, nothing beats it
  for (size_t i = 0; i < ks.Lower.size(); i++)
    if (!ks.Lower[i].empty()) {
      first = int(i);
      break;
    }
  if (first < 0) return -1;
  ks.Window.clear();
  size_t pos = 0;
  while (pos < line.size()) {
    pos = appendLowerUnicode(line, pos, step, ks.Window);
    for (size_t i = 0; i < ks.Lower.size(); i++) {
      if (ks.Found[i] || ks.Lower[i].empty()) continue;
      if (ks.Window.find(ks.Lower[i]) != std::string::npos) ks.Found[i] = 1;
    }
    if (ks.Found[size_t(first)]) return first;
    if (ks.Window.size() > keep) ks.Window.erase(0, ks.Window.size() - keep);
  }
  for (size_t i = 0; i < ks.Found.size(); i++)
    if (ks.Found[i]) return int(i);
  return -1;
}

bool lineIsAscii(std::string_view line) {
  const char* s = line.data();
  size_t n = line.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; i++)
    if (uint8_t(s[i]) >= 0x80) return false;
  return true;
}

}  // namespace

KeywordSet makeKeywordSet(const std::vector<std::string>& keywords) {
  KeywordSet ks;
  for (const std::string& k : keywords) {
    std::string lower = lowerForm(k);
    bool ascii = isAscii(lower);
    if (!lower.empty() && !ascii) ks.AllAscii = false;
    ks.MaxLen = std::max(ks.MaxLen, lower.size());
    ks.AsciiForm.push_back(ascii && !lower.empty());
    if (ascii && !lower.empty()) {
      ks.Probes.push_back(makeProbe(uint32_t(ks.Lower.size()), lower));
      ks.MaxOff = std::max(ks.MaxOff, ks.Probes.back().Off[2]);
    }
    ks.Lower.push_back(std::move(lower));
  }
  ks.Found.assign(ks.Lower.size(), 0);
  return ks;
}

int findKeyword(KeywordSet& ks, std::string_view line) {
  if (lineIsAscii(line) || (ks.AllAscii && !hasSpecial(line))) return findFolded(ks, line);
  return findUnicode(ks, line);
}

void scanLines(KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx) {
  if (ks.AllAscii && ks.Probes.empty()) return;  // every keyword is empty
  std::string_view all(begin, size_t(end - begin));
  auto testLine = [&](size_t from) {  // tests the line that starts at from; returns its end
    size_t nl = all.find('\n', from);
    std::string_view line = all.substr(from, nl - from);
    int k = findKeyword(ks, line);
    if (k >= 0) onMatch(ctx, line, k);
    return nl + 1;
  };
  auto lineStart = [&](size_t at) {
    size_t nl = at == 0 ? std::string_view::npos : all.rfind('\n', at - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  const uint8_t* u = reinterpret_cast<const uint8_t*>(begin);
  size_t n = all.size();
  bool specialsOnly = ks.AllAscii;
  size_t pos = 0;
  for (;;) {
    size_t found = n, width;
    // Most probe hits are not the keyword: each is confirmed where it stands
    // before its line is looked at as a whole.
    pos = runKernel(u, pos, n, ks, specialsOnly, width, [&](size_t at, uint64_t mask) {
      for (uint64_t m = mask; m; m &= m - 1) {
        size_t p = at + size_t(__builtin_ctzll(m));
        if (needsUnicode(u[p], specialsOnly)) {
          found = p;
          return true;
        }
        for (const Probe& pr : ks.Probes) {
          const std::string& kw = ks.Lower[pr.Keyword];
          if (probeAt(u + p, pr) && p + kw.size() <= n && foldEq(begin + p, kw)) {
            found = p;
            return true;
          }
        }
      }
      return false;
    });
    if (found == n) break;
    pos = testLine(lineStart(found));
  }
  // The last bytes, too few for a whole vector and its probes, one at a time.
  while (pos < n) {
    bool hit = needsUnicode(u[pos], specialsOnly);
    for (size_t k = 0; k < ks.Probes.size() && !hit; k++) {
      const std::string& kw = ks.Lower[ks.Probes[k].Keyword];
      hit = pos + kw.size() <= n && probeAt(u + pos, ks.Probes[k]) && foldEq(begin + pos, kw);
    }
    pos = hit ? testLine(lineStart(pos)) : pos + 1;
  }
}
