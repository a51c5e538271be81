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

// Each probe's position test, on one byte position.
inline bool probeAt(const uint8_t* p, const Probe& pr) {
  return uint8_t(p[pr.Off[0]] | pr.Fold[0]) == pr.Byte[0] &&
         uint8_t(p[pr.Off[2]] | pr.Fold[2]) == pr.Byte[2] &&
         uint8_t(p[pr.Off[1]] | pr.Fold[1]) == pr.Byte[1];
}

// The keyword of probe pr, exactly, at s[p], the line being s[0, n).
inline bool keywordAt(const KeywordSet& ks, const Probe& pr, const char* s, size_t p, size_t n) {
  const std::string& kw = ks.Lower[pr.Keyword];
  return p + kw.size() <= n && probeAt(reinterpret_cast<const uint8_t*>(s) + p, pr) && foldEq(s + p, kw);
}

// Which bytes at or above 0x80 send a line to the slow path: none, all of
// them (some keyword is not ASCII), or only the starts of U+0130 (C4 B0) and
// U+212A (E2 84 AA), the two characters whose lowercase form is ASCII.
enum class High { None, All, Specials };

// U+0130 or U+212A at p, left bytes being readable there.
inline bool specialAt(const uint8_t* p, size_t left) {
  return (left >= 2 && p[0] == 0xC4 && p[1] == 0xB0) ||
         (left >= 3 && p[0] == 0xE2 && p[1] == 0x84 && p[2] == 0xAA);
}

// Bytes the special test may look at beyond its position.
constexpr uint32_t specialReach = 2;

// The scalar test of position p of s[0, n), for the end of a region: a
// keyword there, or a byte the High mode asks for.
inline bool hitAt(const KeywordSet& ks, const char* s, size_t p, size_t n, High high) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(s) + p;
  if (q[0] >= 0x80) return high == High::All || (high == High::Specials && specialAt(q, n - p));
  for (const Probe& pr : ks.Probes)
    if (keywordAt(ks, pr, s, p, n)) return true;
  return false;
}

// The vector loops. A loop takes vectors of W bytes from pos while the
// vector and the bytes its probes look at lie below limit, and calls
// confirm(vector position, mask) for each vector with a hit, stopping when it
// returns true. A mask bit is a position at which all three probe bytes of
// some keyword match with 0x20 or-ed in on both sides (a necessary condition
// for the keyword, confirmed later), or a byte the High mode asks for.
// NP > 0 is the number of probes, fixed so that the loop over them unrolls;
// NP == 0 takes any number, the first maxVecProbes in vectors.
constexpr size_t maxVecProbes = 8;

#define BRANTLE_VECTOR_LOOP(V, W, LOAD, SET1, OR, AND, EQ, MASK, ZERO)                        \
  const size_t np = NP > 0 ? size_t(NP) : std::min(probes.size(), maxVecProbes);                 \
  V want[maxVecProbes][3];                                                                      \
  uint32_t off[maxVecProbes][3];                                                                \
  for (size_t k = 0; k < np; k++)                                                               \
    for (int j = 0; j < 3; j++) {                                                               \
      want[k][j] = SET1(char(probes[k].Byte[j] | 0x20));                                        \
      off[k][j] = probes[k].Off[j];                                                             \
    }                                                                                           \
  const V v20 = SET1(0x20), c4 = SET1(char(0xC4)), b0 = SET1(char(0xB0));                       \
  const V e2 = SET1(char(0xE2)), x84 = SET1(char(0x84)), aa = SET1(char(0xAA));                 \
  for (; pos + W + reach <= limit; pos += W) {                                                  \
    const uint8_t* p = u + pos;                                                                 \
    V v = LOAD(p);                                                                              \
    V vf = OR(v, v20); /* every probe's first byte is the keyword's first */                    \
    V acc = ZERO();                                                                             \
    for (size_t k = 0; k < np; k++) {                                                           \
      V a = EQ(vf, want[k][0]);                                                                 \
      V b = EQ(OR(LOAD(p + off[k][1]), v20), want[k][1]);                                       \
      V c = EQ(OR(LOAD(p + off[k][2]), v20), want[k][2]);                                       \
      acc = OR(acc, AND(AND(a, b), c));                                                         \
    }                                                                                           \
    uint64_t m = uint32_t(MASK(acc));                                                           \
    if (high != High::None && MASK(v)) {                                                        \
      if (high == High::All) {                                                                  \
        m |= uint32_t(MASK(v));                                                                 \
      } else {                                                                                  \
        V v1 = LOAD(p + 1), v2 = LOAD(p + 2);                                                   \
        V sp = OR(AND(EQ(v, c4), EQ(v1, b0)), AND(AND(EQ(v, e2), EQ(v1, x84)), EQ(v2, aa)));    \
        m |= uint32_t(MASK(sp));                                                                \
      }                                                                                         \
    }                                                                                           \
    for (size_t k = np; k < probes.size(); k++)                                                 \
      for (int i = 0; i < W; i++)                                                               \
        if (probeAt(p + i, probes[k])) m |= uint64_t(1) << i;                                   \
    if (m && confirm(pos, m)) return pos;                                                       \
  }                                                                                             \
  return pos;

#if defined(__SSE2__)
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <int NP, class Confirm>
size_t loopSse2(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const std::vector<Probe>& probes,
                High high, Confirm& confirm) {
  BRANTLE_VECTOR_LOOP(__m128i, 16, load128, _mm_set1_epi8, _mm_or_si128, _mm_and_si128, _mm_cmpeq_epi8,
                      _mm_movemask_epi8, _mm_setzero_si128)
}

__attribute__((target("avx2"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <int NP, class Confirm>
__attribute__((target("avx2"))) size_t loopAvx2(const uint8_t* u, size_t pos, size_t limit, uint32_t reach,
                                                 const std::vector<Probe>& probes, High high,
                                                 Confirm& confirm) {
  BRANTLE_VECTOR_LOOP(__m256i, 32, load256, _mm256_set1_epi8, _mm256_or_si256, _mm256_and_si256,
                      _mm256_cmpeq_epi8, _mm256_movemask_epi8, _mm256_setzero_si256)
}
#endif
#undef BRANTLE_VECTOR_LOOP

bool haveAvx2() {
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

// Runs the widest vector loop this processor has over [pos, limit), with
// the loop unrolled for the task's number of keywords. Returns where it
// stopped: the vector confirmed, or the first position from which a whole
// vector and its probes no longer fit below limit. Without vectors it does
// nothing and the caller's scalar end loop does all the work.
template <class Confirm>
size_t runLoop(const uint8_t* u, size_t pos, size_t limit, const KeywordSet& ks, High high, size_t& width,
               Confirm&& confirm) {
  uint32_t reach = std::max(ks.MaxOff, high == High::Specials ? specialReach : 0u);
#if defined(__SSE2__)
  const std::vector<Probe>& pr = ks.Probes;
#define BRANTLE_DISPATCH(LOOP)                                                 \
  switch (pr.size()) {                                                         \
    case 0: return LOOP<0>(u, pos, limit, reach, pr, high, confirm);           \
    case 1: return LOOP<1>(u, pos, limit, reach, pr, high, confirm);           \
    case 2: return LOOP<2>(u, pos, limit, reach, pr, high, confirm);           \
    case 3: return LOOP<3>(u, pos, limit, reach, pr, high, confirm);           \
    case 4: return LOOP<4>(u, pos, limit, reach, pr, high, confirm);           \
    case 5: return LOOP<5>(u, pos, limit, reach, pr, high, confirm);           \
    case 6: return LOOP<6>(u, pos, limit, reach, pr, high, confirm);           \
    default: return LOOP<0>(u, pos, limit, reach, pr, high, confirm);          \
  }
  if (haveAvx2()) {
    width = 32;
    BRANTLE_DISPATCH(loopAvx2)
  }
  width = 16;
  BRANTLE_DISPATCH(loopSse2)
#undef BRANTLE_DISPATCH
#else
  (void)u, (void)limit, (void)ks, (void)high, (void)confirm, (void)reach;
  width = 1;
  return pos;
#endif
}

bool hasSpecial(std::string_view line) {
  return line.find("\xC4\xB0") != std::string_view::npos ||
         line.find("\xE2\x84\xAA") != std::string_view::npos;
}

// The first keyword in list order whose ASCII form occurs in line with
// letters folded; non-ASCII forms are not looked at. Bytes up to readable
// may be loaded (and ignored) beyond the end of the line.
int findFolded(const KeywordSet& ks, std::string_view line, const char* readable) {
  if (ks.Probes.empty()) return -1;
  const char* s = line.data();
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  size_t n = line.size();
  int best = int(ks.Lower.size());
  const int first = int(ks.Probes.front().Keyword);  // nothing beats it
  auto tryAt = [&](size_t p) {
    for (const Probe& pr : ks.Probes) {
      if (int(pr.Keyword) >= best) break;  // probes are in keyword order
      if (keywordAt(ks, pr, s, p, n)) best = int(pr.Keyword);
    }
  };
  bool past = false;
  size_t width;
  size_t pos = runLoop(u, 0, size_t(readable - s), ks, High::None, width, [&](size_t at, uint64_t mask) {
    for (uint64_t m = mask; m; m &= m - 1) {
      size_t p = at + size_t(__builtin_ctzll(m));
      if (p >= n) {
        past = true;
        return true;
      }
      tryAt(p);
    }
    return best == first;
  });
  if (!past)
    for (; pos < n && best != first; pos++) tryAt(pos);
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

// The keyword test of one line; bytes up to readable may be loaded.
int findKeyword(KeywordSet& ks, std::string_view line, const char* readable) {
  if (ks.AllAscii) {
    if (!hasSpecial(line)) return findFolded(ks, line, readable);
    // U+0130 and U+212A are the only characters that lowercase to ASCII:
    // with them written as i and k, the folded line holds an ASCII keyword
    // exactly where the lowercase form of the line does.
    std::string& t = ks.Window;
    t.clear();
    const char* p = line.data();
    const char* e = p + line.size();
    while (p < e) {
      const char* c4 = static_cast<const char*>(std::memchr(p, 0xC4, size_t(e - p)));
      const char* e2 = static_cast<const char*>(std::memchr(p, 0xE2, size_t(e - p)));
      const char* q = !c4 ? e2 : !e2 ? c4 : std::min(c4, e2);
      if (!q) q = e;
      t.append(p, q);
      if (q == e) break;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(q);
      if (e - q >= 2 && b[0] == 0xC4 && b[1] == 0xB0) {
        t += 'i';
        p = q + 2;
      } else if (e - q >= 3 && b[0] == 0xE2 && b[1] == 0x84 && b[2] == 0xAA) {
        t += 'k';
        p = q + 3;
      } else {
        t += *q;
        p = q + 1;
      }
    }
    // Readable padding, so the vector loop runs to the end of the line.
    size_t len = t.size();
    t.append(64, '\0');
    return findFolded(ks, std::string_view(t.data(), len), t.data() + t.size());
  }
  if (lineIsAscii(line)) return findFolded(ks, line, readable);
  return findUnicode(ks, line);
}

}  // namespace

KeywordSet makeKeywordSet(const std::vector<std::string>& keywords) {
  KeywordSet ks;
  for (const std::string& k : keywords) {
    std::string lower = lowerForm(k);
    bool ascii = isAscii(lower);
    if (!lower.empty() && !ascii) ks.AllAscii = false;
    ks.MaxLen = std::max(ks.MaxLen, lower.size());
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
  return findKeyword(ks, line, line.data() + line.size());
}

void scanLines(KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable) {
  if (ks.AllAscii && ks.Probes.empty()) return;  // every keyword is empty
  if (!readable || readable < end) readable = end;
  std::string_view all(begin, size_t(end - begin));
  auto testLine = [&](size_t from) {  // tests the line that starts at from; returns its end
    size_t nl = all.find('\n', from);
    std::string_view line = all.substr(from, nl - from);
    int k = findKeyword(ks, line, readable);
    if (k >= 0) onMatch(ctx, line, k);
    return nl + 1;
  };
  auto lineStart = [&](size_t at) {
    size_t nl = at == 0 ? std::string_view::npos : all.rfind('\n', at - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  const uint8_t* u = reinterpret_cast<const uint8_t*>(begin);
  size_t n = all.size();
  High high = ks.AllAscii ? High::Specials : High::All;
  size_t pos = 0;
  for (;;) {
    size_t found = n, width;
    bool past = false;
    // Most probe hits are not the keyword: each is confirmed where it stands
    // before its line is looked at as a whole.
    pos = runLoop(u, pos, size_t(readable - begin), ks, high, width, [&](size_t at, uint64_t mask) {
      for (uint64_t m = mask; m; m &= m - 1) {
        size_t p = at + size_t(__builtin_ctzll(m));
        if (p >= n) {
          past = true;
          return true;
        }
        if (u[p] >= 0x80) {  // only the High mode sets bits on such bytes
          found = p;
          return true;
        }
        for (const Probe& pr : ks.Probes) {
          if (keywordAt(ks, pr, begin, p, n)) {
            found = p;
            return true;
          }
        }
      }
      return false;
    });
    if (past) return;
    if (found == n) break;
    pos = testLine(lineStart(found));
  }
  // The last bytes, too few for a whole vector and its probes, one at a
  // time; a hit there has its line tested whole.
  while (pos < n) pos = hitAt(ks, begin, pos, n, high) ? testLine(lineStart(pos)) : pos + 1;
}
