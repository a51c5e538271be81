// The keyword test and the block scanner of the tail reader.
#include "scan/keywords.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "scan/keywords_testing.h"
#include "scan/last_newline.h"
#include "scan/lowercase.h"

#if defined(__SSE2__) && !defined(BRANTLE_SCALAR)
#define BRANTLE_VECTORS 1
#include <immintrin.h>
#else
#define BRANTLE_VECTORS 0
#endif

namespace {

// How much of a keyword the probes look at: offsets beyond it would need
// more of the line before the vector loop can start.
constexpr uint32_t probeSpan = 32;
// The most keywords the probe search takes; beyond, the automaton is faster.
constexpr size_t maxProbes = 8;

// How common a byte is in log text, folded to lowercase; a probe's middle
// byte, and a long keyword's rare byte, are the least common ones, so that
// false candidates stay few.
int commonness(uint8_t c) {
  static const char* ranked = " etaoinsr0123456789.:-hldcu/m_[]=pf,gwyb()vk'\"x>j<qz";
  if (const char* at = std::strchr(ranked, c); at && c) return 100 - int(at - ranked);
  return 0;
}

bool isLetter(uint8_t c) { return c >= 'a' && c <= 'z'; }

size_t rarest(const std::string& kw, size_t from, size_t to) {
  size_t r = from;
  for (size_t i = from + 1; i < to; i++)
    if (commonness(uint8_t(kw[i])) < commonness(uint8_t(kw[r]))) r = i;
  return r;
}

Probe makeProbe(uint32_t index, const std::string& kw) {
  size_t last = std::min<size_t>(kw.size(), probeSpan) - 1;
  size_t mid = last > 1 ? rarest(kw, 1, last) : 0;
  Probe p;
  p.Keyword = index;
  size_t offs[3] = {0, mid, last};
  for (int i = 0; i < 3; i++) {
    p.Off[i] = uint32_t(offs[i]);
    p.Byte[i] = uint8_t(kw[offs[i]]);
    p.Fold[i] = isLetter(p.Byte[i]) ? 0x20 : 0;
  }
  p.Len = uint32_t(kw.size());
  p.RareOff = uint32_t(rarest(kw, 0, kw.size()));
  p.Rare = uint8_t(kw[p.RareOff]);
  return p;
}

// The shared offsets: 0, the shortest keyword's last probe offset, and
// between them the one whose bytes are rarest over all keywords. The
// second byte is taken only when nothing else is between: a word's first
// two letters are a common pair ("er", "de"), so it would add little.
NibbleTable makeNibbleTable(const std::vector<Probe>& probes, const std::vector<std::string>& lower) {
  NibbleTable t;
  uint32_t last = probeSpan;
  for (const Probe& pr : probes) last = std::min(last, pr.Off[2]);
  uint32_t mid = last;
  int best = INT_MAX;
  for (uint32_t o = last > 2 ? 2 : 1; o < last; o++) {
    int score = 0;
    for (const Probe& pr : probes) score += commonness(uint8_t(lower[pr.Keyword][o]));
    if (score < best) best = score, mid = o;
  }
  t.Off[0] = 0, t.Off[1] = mid, t.Off[2] = last;
  for (size_t k = 0; k < probes.size(); k++)
    for (int j = 0; j < 3; j++) t.allow(j, int(k), uint8_t(lower[probes[k].Keyword][t.Off[j]]));
  return t;
}

// The first n bytes of kw (a lowercase ASCII form) at s, with ASCII letters
// folded.
bool foldEq(const char* s, const char* kw, size_t n) {
  for (size_t j = 0; j < n; j++)
    if (asciiLower(s[j]) != kw[j]) return false;
  return true;
}

inline bool probeAt(const uint8_t* p, const Probe& pr) {
  return uint8_t(p[pr.Off[0]] | pr.Fold[0]) == pr.Byte[0] &&
         uint8_t(p[pr.Off[2]] | pr.Fold[2]) == pr.Byte[2] && uint8_t(p[pr.Off[1]] | pr.Fold[1]) == pr.Byte[1];
}

// The keyword of probe pr at s[p], the text being s[0, n): the whole
// keyword, or for a long one the part the probes see (its "prefix").
inline bool keywordAt(const KeywordSet& ks, const Probe& pr, const char* s, size_t p, size_t n) {
  return p + pr.Len <= n && probeAt(reinterpret_cast<const uint8_t*>(s) + p, pr) &&
         foldEq(s + p, ks.Lower[pr.Keyword].data(), std::min(pr.Len, probeSpan));
}

// U+0130 or U+212A at p, left bytes being readable there.
inline bool specialAt(const uint8_t* p, size_t left) {
  return (left >= 2 && p[0] == 0xC4 && p[1] == 0xB0) ||
         (left >= 3 && p[0] == 0xE2 && p[1] == 0x84 && p[2] == 0xAA);
}

// Bytes the special test may look at beyond its position.
constexpr uint32_t specialReach = 2;

// Whether the block scan stops at the starts of U+0130 and U+212A: only
// when some keyword holds i or k, which is when the automaton flags them.
bool wantSpecials(const KeywordSet& ks) { return ks.Auto.Flagged; }

// The scalar test of position p of s[0, n), for the end of a region: a
// probe's keyword there, or U+0130/U+212A when specials are wanted.
inline bool hitAt(const KeywordSet& ks, const char* s, size_t p, size_t n, bool specials) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(s) + p;
  if (q[0] >= 0x80) return specials && specialAt(q, n - p);
  for (const Probe& pr : ks.Probes)
    if (keywordAt(ks, pr, s, p, n)) return true;
  return false;
}

// The set bits of mask, positions from at, in order: f(p) for each below n,
// until f returns true (Stop) or a bit at or past n is reached (Past).
enum class Walk { Go, Stop, Past };
template <class F>
inline Walk walkBits(size_t at, uint64_t mask, size_t n, F&& f) {
  for (uint64_t m = mask; m; m &= m - 1) {
    size_t p = at + size_t(__builtin_ctzll(m));
    if (p >= n) return Walk::Past;
    if (f(p)) return Walk::Stop;
  }
  return Walk::Go;
}

// ---- vector width -------------------------------------------------------

std::atomic<int> forcedWidth{0};

#if BRANTLE_VECTORS
bool haveAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}
#endif

int widestWidth() {
#if BRANTLE_VECTORS
  return haveAvx2() ? 32 : 16;
#else
  return 1;
#endif
}

// 32 (AVX2), 16 (SSE2) or 1 (no vectors): the widest the processor has,
// unless a test asked for a narrower one.
int scanWidth() {
  int f = forcedWidth.load(std::memory_order_relaxed);
  int w = widestWidth();
  return f > 0 && f < w ? (f >= 16 ? 16 : 1) : w;
}

// ---- the probe loops ----------------------------------------------------

#if BRANTLE_VECTORS
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// A probe loop takes vectors of bytes from pos while the vector and the
// bytes its probes look at lie below limit, and calls confirm(vector
// position, mask) for each vector with a hit, stopping when it returns
// true. A mask bit is a position at which all three probe bytes of some
// keyword match with 0x20 or-ed in on both sides (a necessary condition for
// the keyword, confirmed later), or the start of U+0130 or U+212A when
// specials are wanted. Returns where it stopped.
//
// At width 16 each keyword is tested in turn. NP > 0 is the number of
// probes, fixed so that the loop over them unrolls; NP == 0 takes any
// number up to maxProbes.
template <int NP, class Confirm>
size_t loopSse2(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const std::vector<Probe>& probes,
                bool specials, Confirm& confirm) {
  const size_t np = NP > 0 ? size_t(NP) : probes.size();
  __m128i want[maxProbes][3];
  uint32_t off[maxProbes][3];
  for (size_t k = 0; k < np; k++)
    for (int j = 0; j < 3; j++) {
      want[k][j] = _mm_set1_epi8(char(probes[k].Byte[j] | 0x20));
      off[k][j] = probes[k].Off[j];
    }
  const __m128i v20 = _mm_set1_epi8(0x20);
  const __m128i c4 = _mm_set1_epi8(char(0xC4)), b0 = _mm_set1_epi8(char(0xB0));
  const __m128i e2 = _mm_set1_epi8(char(0xE2)), x84 = _mm_set1_epi8(char(0x84));
  const __m128i aa = _mm_set1_epi8(char(0xAA));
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
    if (specials && _mm_movemask_epi8(v)) {
      __m128i v1 = load128(p + 1), v2 = load128(p + 2);
      __m128i sp = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, c4), _mm_cmpeq_epi8(v1, b0)),
                                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, e2), _mm_cmpeq_epi8(v1, x84)),
                                              _mm_cmpeq_epi8(v2, aa)));
      m |= uint32_t(_mm_movemask_epi8(sp));
    }
    if (m && confirm(pos, m)) return pos;
  }
  return pos;
}

// The start mask of the 32 bytes at p (35 readable) at width 16: bit i is
// set when the bytes from p[i], with 0x20 or-ed in, begin with one of the
// automaton's start bytes.
uint64_t startMaskSse2(const uint8_t* p, const std::vector<StartBytes>& starts) {
  const __m128i v20 = _mm_set1_epi8(0x20);
  uint64_t m = 0;
  for (int h = 0; h < 32; h += 16) {
    __m128i v[4];
    for (int j = 0; j < 4; j++) v[j] = _mm_or_si128(load128(p + h + j), v20);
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

__attribute__((target("avx2"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The candidates of one vector's bytes x at one probe offset: bit k of a
// byte is set when probe k's byte there may be it (both with 0x20 or-ed in).
__attribute__((target("avx2"))) inline __m256i nibbleLook(__m256i x, __m256i lo, __m256i hi) {
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  x = _mm256_or_si256(x, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x, low4)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(x, 4), low4)));
}

__attribute__((target("avx2"))) inline __m256i table256(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The probe loop at width 32 (see loopSse2), testing every
// keyword at once through the nibble tables; the same candidates or more.
template <class Confirm>
__attribute__((target("avx2"))) size_t loopAvx2(const uint8_t* u, size_t pos, size_t limit, uint32_t reach,
                                                const NibbleTable& t, bool specials, Confirm& confirm) {
  const __m256i lo0 = table256(t.Lo[0]), hi0 = table256(t.Hi[0]);
  const __m256i lo1 = table256(t.Lo[1]), hi1 = table256(t.Hi[1]);
  const __m256i lo2 = table256(t.Lo[2]), hi2 = table256(t.Hi[2]);
  const size_t o1 = t.Off[1], o2 = t.Off[2];
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c4 = _mm256_set1_epi8(char(0xC4)), b0 = _mm256_set1_epi8(char(0xB0));
  const __m256i e2 = _mm256_set1_epi8(char(0xE2)), x84 = _mm256_set1_epi8(char(0x84));
  const __m256i aa = _mm256_set1_epi8(char(0xAA));
  for (; pos + 32 + reach <= limit; pos += 32) {
    const uint8_t* p = u + pos;
    __m256i v = load256(p);
    __m256i r = _mm256_and_si256(nibbleLook(v, lo0, hi0), nibbleLook(load256(p + o1), lo1, hi1));
    r = _mm256_and_si256(r, nibbleLook(load256(p + o2), lo2, hi2));
    uint64_t m = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, zero)));
    if (specials && _mm256_movemask_epi8(v)) {
      __m256i v1 = load256(p + 1), v2 = load256(p + 2);
      __m256i sp = _mm256_or_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(v, c4), _mm256_cmpeq_epi8(v1, b0)),
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, e2), _mm256_cmpeq_epi8(v1, x84)),
                           _mm256_cmpeq_epi8(v2, aa)));
      m |= uint32_t(_mm256_movemask_epi8(sp));
    }
    if (m && confirm(pos, m)) return pos;
  }
  return pos;
}

// The start masks at width 32 (see startMaskSse2), every start at
// once through the nibble tables, of the chunks of 32 bytes from at on:
// moves at over chunks without a start while a chunk and the 3 bytes after
// it lie below limit and the chunk begins below n. Returns the mask of the
// chunk at at, or 0 when it stopped before testing one.
__attribute__((target("avx2"))) uint64_t startScanAvx2(const uint8_t* u, size_t& at, size_t n, size_t limit,
                                                       const NibbleTable& t) {
  const __m256i lo0 = table256(t.Lo[0]), hi0 = table256(t.Hi[0]), lo1 = table256(t.Lo[1]);
  const __m256i hi1 = table256(t.Hi[1]), lo2 = table256(t.Lo[2]), hi2 = table256(t.Hi[2]);
  const __m256i lo3 = table256(t.Lo[3]), hi3 = table256(t.Hi[3]);
  const __m256i zero = _mm256_setzero_si256();
  for (; at < n && at + 35 <= limit; at += 32) {
    const uint8_t* p = u + at;
    __m256i r = _mm256_and_si256(nibbleLook(load256(p), lo0, hi0), nibbleLook(load256(p + 1), lo1, hi1));
    r = _mm256_and_si256(
        r, _mm256_and_si256(nibbleLook(load256(p + 2), lo2, hi2), nibbleLook(load256(p + 3), lo3, hi3)));
    if (uint64_t m = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, zero)))) return m;
  }
  return 0;
}
#endif

// Runs the probe loop of the scan width over [pos, limit), unrolled for the
// task's number of keywords. Returns where it stopped: the vector
// confirmed, or the first position from which a whole vector and its
// probes no longer fit below limit. At width 1 it does nothing and the
// caller's scalar end loop does all the work.
template <class Confirm>
size_t runProbes(const uint8_t* u, size_t pos, size_t limit, const KeywordSet& ks, bool specials,
                 Confirm&& confirm) {
  int width = scanWidth();
  if (width == 1) return pos;
#if BRANTLE_VECTORS
  uint32_t reach = std::max(ks.MaxOff, specials ? specialReach : 0u);
  const std::vector<Probe>& pr = ks.Probes;
  if (width == 32) return loopAvx2(u, pos, limit, reach, ks.Nibbles, specials, confirm);
  switch (pr.size()) {
    case 1: return loopSse2<1>(u, pos, limit, reach, pr, specials, confirm);
    case 2: return loopSse2<2>(u, pos, limit, reach, pr, specials, confirm);
    case 3: return loopSse2<3>(u, pos, limit, reach, pr, specials, confirm);
    case 4: return loopSse2<4>(u, pos, limit, reach, pr, specials, confirm);
    case 5: return loopSse2<5>(u, pos, limit, reach, pr, specials, confirm);
    case 6: return loopSse2<6>(u, pos, limit, reach, pr, specials, confirm);
    default: return loopSse2<0>(u, pos, limit, reach, pr, specials, confirm);
  }
#else
  (void)u, (void)limit, (void)ks, (void)specials, (void)confirm;
  return pos;
#endif
}

// startScanAvx2 at the scan width (not 1); at width 16 the same, chunk by chunk.
uint64_t startScan(int width, const uint8_t* u, size_t& at, size_t n, size_t limit, const Automaton& a) {
#if BRANTLE_VECTORS
  if (width == 32) return startScanAvx2(u, at, n, limit, a.StartTable);
  for (; at < n && at + 35 <= limit; at += 32)
    if (uint64_t m = startMaskSse2(u + at, a.Starts)) return m;
#else
  (void)width, (void)u, (void)at, (void)n, (void)limit, (void)a;
#endif
  return 0;
}

// Whether the start state can be left for good at p; bytes are looked at
// only below n (a keyword cannot reach past the text).
bool isStart(const Automaton& a, const uint8_t* u, size_t p, size_t n) {
  for (const StartBytes& sb : a.Starts) {
    size_t j = 0;
    while (j < sb.Len && p + j < n && uint8_t(u[p + j] | 0x20) == sb.B[j]) j++;
    if (j == sb.Len) return true;
  }
  return false;
}

// ---- the automaton ------------------------------------------------------

// Runs the automaton over s[i, n) from state st. With untilMatch it stops
// just after the first keyword that ends (st is then its state) and
// returns that position, or n. Otherwise it runs to n, or until the first
// keyword in list order is seen, and keeps in best the least keyword seen.
// Where the automaton's start state is left next: the start-byte mask of
// 32 bytes at At, kept between calls.
struct StartCursor {
  const Automaton* A;
  const uint8_t* U;
  size_t N, Limit;
  int Width;
  size_t At = 0;
  uint64_t Mask = 0;
  bool Have = false;
};

// The first position from `from` below N whose byte may leave the start
// state, or N.
size_t nextStart(StartCursor& c, size_t from) {
  for (;;) {
    if (c.Have && from < c.At + 32) {
      uint64_t m = c.Mask >> (from - c.At) << (from - c.At);
      if (m) return std::min(c.N, c.At + size_t(__builtin_ctzll(m)));
      from = c.At + 32;
    }
    if (from >= c.N) return c.N;
    if (c.Width == 1 || from + 35 > c.Limit) {
      while (from < c.N && !isStart(*c.A, c.U, from, c.N)) from++;
      return from;
    }
    c.At = from;
    c.Mask = startScan(c.Width, c.U, c.At, c.N, c.Limit, *c.A);
    c.Have = c.Mask != 0;
    from = c.At;
  }
}

// One step over the flagged byte at s[i]. A two-byte character whose
// lowercase form has two bytes (Latin, Greek, Cyrillic) is stepped here;
// any other goes the long way.
inline uint32_t stepFlagged(const Automaton& a, uint32_t state, const char* s, size_t& i, size_t n) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  uint8_t b0 = u[i];
  uint32_t l = 0;
  if (b0 >= 0xC2 && b0 < 0xE0 && i + 1 < n && (u[i + 1] & 0xC0) == 0x80)
    l = simpleLower((uint32_t(b0 & 0x1F) << 6) | (u[i + 1] & 0x3F));
  if (l >= 0x80 && l < 0x800) {
    i += 2;
    return a.Next[a.Next[state + a.Plain[0xC0 | (l >> 6)]] + a.Plain[0x80 | (l & 0x3F)]];
  }
  return automatonFeedFlagged(a, state, s, i, n);
}

// Runs the automaton over s[i, n) from state st. With untilMatch it stops
// just after the first keyword that ends (st is then its state) and
// returns that position, or n. Otherwise it runs to n, or until the first
// keyword in list order is seen, and keeps in best the least keyword seen.
size_t runAutomaton(const Automaton& a, uint32_t& st, const char* s, size_t i, size_t n, size_t limit,
                    bool untilMatch, int& best) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  const uint32_t* next = a.Next.data();
  const uint8_t* cls = a.Class;
  const uint32_t matchFrom = a.MatchFrom;
  const bool skip = !a.Starts.empty();
  StartCursor cur{&a, u, n, limit, skip ? scanWidth() : 1};
  uint32_t state = st;
  while (i < n) {
    if (state == 0 && skip) {
      i = nextStart(cur, i);
      if (i >= n) break;
    }
    // The common steps: no keyword ends and no byte is flagged.
    uint32_t to;
    for (;;) {
      to = next[state + cls[u[i]]];
      if (to >= matchFrom) break;
      state = to;
      if (++i == n || (state == 0 && skip)) break;
    }
    if (to < matchFrom) continue;
    if (to == a.Flag) to = stepFlagged(a, state, s, i, n);
    else i++;
    state = to;
    if (state >= matchFrom) {
      best = std::min(best, int(a.Out[state / a.Classes]));
      if (untilMatch || best == a.First) break;
    }
  }
  st = state;
  return i;
}

int automatonFind(const KeywordSet& ks, const char* s, size_t n, size_t limit) {
  if (ks.Auto.First < 0) return -1;
  int best = INT_MAX;
  uint32_t st = 0;
  runAutomaton(ks.Auto, st, s, 0, n, limit, false, best);
  return best == INT_MAX ? -1 : best;
}

// Reports the line in which a keyword ended just before i (st being the
// state there), no keyword having ended earlier in the line: the rest of
// the line decides which keyword is first in list order. Returns the
// position after the line.
size_t reportLine(const KeywordSet& ks, const char* begin, size_t i, size_t n, size_t limit, uint32_t st,
                  MatchSink onMatch, void* ctx) {
  const Automaton& a = ks.Auto;
  int best = a.Out[st / a.Classes];
  const char* nl = static_cast<const char*>(std::memchr(begin + i - 1, '\n', n - (i - 1)));
  size_t end = nl ? size_t(nl - begin) : n;
  const char* before = lastNewline(begin, begin + i - 1);
  size_t from = before ? size_t(before + 1 - begin) : 0;
  if (best != a.First) runAutomaton(a, st, begin, i, end, limit, false, best);
  onMatch(ctx, std::string_view(begin + from, end - from), best);
  return end + 1;
}

// The block scan by the automaton over [i, n), from state st.
void automatonScanFrom(const KeywordSet& ks, const char* begin, size_t i, size_t n, size_t limit, uint32_t st,
                       MatchSink onMatch, void* ctx) {
  while (i < n) {
    if (st >= ks.Auto.MatchFrom) {
      i = reportLine(ks, begin, i, n, limit, st, onMatch, ctx);
      st = 0;
      continue;
    }
    int best = INT_MAX;
    i = runAutomaton(ks.Auto, st, begin, i, n, limit, true, best);
    if (best == INT_MAX) return;
  }
}

// Each table step waits for the one before; a block is therefore split at
// a line end near its middle and its halves are stepped side by side, so
// that the processor overlaps the two chains. When the second half meets a
// keyword it waits there until the first half is done, so lines are still
// reported in order.
void automatonScan(const KeywordSet& ks, const char* begin, size_t n, size_t limit, MatchSink onMatch,
                   void* ctx) {
  const Automaton& a = ks.Auto;
  size_t mid = n;
  if (a.Starts.empty() && n >= 512) {
    const char* nl = static_cast<const char*>(std::memchr(begin + n / 2, '\n', n - n / 2));
    if (nl && nl + 1 < begin + n) mid = size_t(nl + 1 - begin);
  }
  if (mid == n) return automatonScanFrom(ks, begin, 0, n, limit, 0, onMatch, ctx);
  const uint8_t* u = reinterpret_cast<const uint8_t*>(begin);
  const uint32_t* next = a.Next.data();
  const uint8_t* cls = a.Class;
  const uint32_t matchFrom = a.MatchFrom;
  uint32_t sa = 0, sb = 0;
  size_t ia = 0, ib = mid;
  while (ia < mid && ib < n) {
    uint32_t ta = next[sa + cls[u[ia]]], tb = next[sb + cls[u[ib]]];
    if (ta < matchFrom && tb < matchFrom) {
      sa = ta, sb = tb;
      ia++, ib++;
      continue;
    }
    if (tb >= matchFrom) {
      if (tb == a.Flag) tb = stepFlagged(a, sb, begin, ib, n);
      else ib++;
      sb = tb;
      if (sb >= matchFrom) break;
      continue;
    }
    if (ta == a.Flag) ta = stepFlagged(a, sa, begin, ia, mid);
    else ia++;
    sa = ta;
    if (sa >= matchFrom) {
      ia = reportLine(ks, begin, ia, mid, limit, sa, onMatch, ctx);
      sa = 0;
    }
  }
  automatonScanFrom(ks, begin, ia, mid, limit, sa, onMatch, ctx);
  automatonScanFrom(ks, begin, ib, n, limit, sb, onMatch, ctx);
}

// ---- the probe search ---------------------------------------------------

// A long keyword cannot start at p or later in s[0, n) when its rare byte
// is nowhere in the part of the line where it would have to be.
bool rareAbsent(const Probe& pr, const char* s, size_t p, size_t n) {
  size_t from = p + pr.RareOff, to = n - (pr.Len - 1 - pr.RareOff);
  if (from >= to) return true;
  if (std::memchr(s + from, pr.Rare, to - from)) return false;
  return !isLetter(pr.Rare) || !std::memchr(s + from, pr.Rare - 0x20, to - from);
}

bool hasSpecial(std::string_view line) {
  return line.find("\xC4\xB0") != std::string_view::npos ||
         line.find("\xE2\x84\xAA") != std::string_view::npos;
}

// The first keyword in list order that occurs in line with ASCII letters
// folded; bytes up to limit may be loaded (and ignored) beyond its end.
// A long keyword whose first 32 bytes are seen is looked for once by its
// rare byte; when that is in the rest of the line, the automaton decides.
int findFolded(const KeywordSet& ks, std::string_view line, size_t limit) {
  const char* s = line.data();
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  const size_t n = line.size(), np = ks.Probes.size();
  size_t bestProbe = np;           // the probe of the best keyword found
  uint32_t live = (1u << np) - 1;  // probes not yet ruled out for the line
  bool whole = false;              // the automaton must decide
  auto tryAt = [&](size_t p) {
    for (size_t k = 0; k < bestProbe; k++) {
      const Probe& pr = ks.Probes[k];
      if (!(live >> k & 1) || !keywordAt(ks, pr, s, p, n)) continue;
      if (pr.Len <= probeSpan) {
        bestProbe = k;
        break;
      }
      live &= ~(1u << k);
      if (!rareAbsent(pr, s, p, n)) {
        whole = true;
        return true;
      }
    }
    return (live & ((1u << bestProbe) - 1)) == 0;  // nothing left that could win
  };
  bool done = false;
  size_t pos = runProbes(u, 0, limit, ks, false, [&](size_t at, uint64_t mask) {
    Walk w = walkBits(at, mask, n, tryAt);
    done = w != Walk::Go;
    return done;
  });
  if (!done)
    for (; pos < n; pos++)
      if (tryAt(pos)) break;
  if (whole) return automatonFind(ks, s, n, limit);
  return bestProbe < np ? int(ks.Probes[bestProbe].Keyword) : -1;
}

// The keyword test of one line; bytes up to limit (from the line's start)
// may be loaded.
int findIn(const KeywordSet& ks, std::string_view line, size_t limit) {
  if (!ks.UseProbes) return automatonFind(ks, line.data(), line.size(), limit);
  // U+0130 and U+212A are the only characters that lowercase to ASCII; a
  // line with them goes to the automaton, which lowercases them on the fly.
  if (wantSpecials(ks) && hasSpecial(line)) return automatonFind(ks, line.data(), line.size(), limit);
  return findFolded(ks, line, limit);
}

void probeScan(const KeywordSet& ks, const char* begin, size_t n, size_t limit, MatchSink onMatch,
               void* ctx) {
  std::string_view all(begin, n);
  auto testLine = [&](size_t from) {  // tests the line that starts at from; returns its end
    size_t nl = all.find('\n', from);
    std::string_view line = all.substr(from, nl - from);
    int k = findIn(ks, line, limit - from);
    if (k >= 0) onMatch(ctx, line, k);
    return nl + 1;
  };
  auto lineStart = [&](size_t at) {
    const char* nl = lastNewline(begin, begin + at);
    return nl ? size_t(nl + 1 - begin) : 0;
  };
  const uint8_t* u = reinterpret_cast<const uint8_t*>(begin);
  const bool specials = wantSpecials(ks);
  size_t pos = 0;
  for (;;) {
    size_t found = n;
    bool past = false;
    // Most probe hits are not the keyword: each is confirmed where it stands
    // before its line is looked at as a whole.
    pos = runProbes(u, pos, limit, ks, specials, [&](size_t at, uint64_t mask) {
      Walk w = walkBits(at, mask, n, [&](size_t p) {
        found = p;
        if (u[p] >= 0x80) return true;  // only specials set bits on such bytes
        for (const Probe& pr : ks.Probes)
          if (keywordAt(ks, pr, begin, p, n)) return true;
        found = n;
        return false;
      });
      past = w == Walk::Past;
      return w != Walk::Go;
    });
    if (past) return;
    if (found == n) break;
    pos = testLine(lineStart(found));
  }
  // The last bytes, too few for a whole vector and its probes, one at a
  // time; a hit there has its line tested whole.
  while (pos < n) pos = hitAt(ks, begin, pos, n, specials) ? testLine(lineStart(pos)) : pos + 1;
}

}  // namespace

void setScanWidth(int width) { forcedWidth.store(width, std::memory_order_relaxed); }

std::vector<int> scanWidths() {
  std::vector<int> w;
  for (int x : {32, 16, 1})
    if (x <= widestWidth()) w.push_back(x);
  return w;
}

KeywordSet makeKeywordSet(const std::vector<std::string>& keywords) {
  KeywordSet ks;
  bool ascii = true;
  size_t nonEmpty = 0;
  for (const std::string& k : keywords) {
    ks.Lower.push_back(lowerForm(k));
    if (!ks.Lower.back().empty()) {
      nonEmpty++;
      ascii = ascii && isAscii(ks.Lower.back());
    }
  }
  ks.Auto = makeAutomaton(ks.Lower);
  ks.UseProbes = ascii && nonEmpty > 0 && nonEmpty <= maxProbes;
  if (ks.UseProbes) {
    for (size_t i = 0; i < ks.Lower.size(); i++) {
      if (ks.Lower[i].empty()) continue;
      ks.Probes.push_back(makeProbe(uint32_t(i), ks.Lower[i]));
      ks.MaxOff = std::max(ks.MaxOff, ks.Probes.back().Off[2]);
    }
    ks.Nibbles = makeNibbleTable(ks.Probes, ks.Lower);
  }
  return ks;
}

int findKeyword(const KeywordSet& ks, std::string_view line) { return findIn(ks, line, line.size()); }

void scanLines(const KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable) {
  if (ks.Auto.First < 0) return;  // every keyword is empty
  if (!readable || readable < end) readable = end;
  size_t n = size_t(end - begin), limit = size_t(readable - begin);
  if (ks.UseProbes) probeScan(ks, begin, n, limit, onMatch, ctx);
  else automatonScan(ks, begin, n, limit, onMatch, ctx);
}
