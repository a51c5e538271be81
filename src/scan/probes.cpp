// Building the probes, and the probe search over a line or a block.
#include "scan/probes.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <type_traits>

#include "scan/automaton.h"
#include "scan/kernels.h"
#include "scan/keyword_set.h"
#include "scan/last_newline.h"
#include "scan/lowercase.h"

namespace {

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
NibbleTable nibblesOf(const std::vector<Probe>& probes, const std::vector<std::string>& lower) {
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

// Whether the block scan stops at the starts of U+0130 and U+212A: only
// when some keyword holds i or k, which is when the automaton flags them.
bool wantSpecials(const KeywordSet& ks) { return ks.Auto.Flagged; }

// The scalar test of position p of s[0, n), for the end of a region: a
// probe's keyword there, or U+0130/U+212A when specials are wanted.
inline bool hitAt(const KeywordSet& ks, const char* s, size_t p, size_t n, bool specials) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(s) + p;
  if (q[0] >= 0x80) return specials && specialAt(q, n - p);
  for (const Probe& pr : ks.Probes.List)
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

// Runs the probe loop of ks's kernels over [pos, limit) and calls
// confirm(step position, mask) for each step with a candidate until it
// returns true. Returns where it stopped: the step confirmed, or the first
// position from which a whole step and its probes no longer fit below
// limit. With the scalar kernels it does nothing and the caller's scalar
// end loop does all the work.
template <class Confirm>
size_t runProbes(const KeywordSet& ks, const uint8_t* u, size_t pos, size_t limit, bool specials,
                 Confirm&& confirm) {
  using C = std::remove_reference_t<Confirm>;
  const uint32_t reach = std::max(ks.Probes.MaxOff, specials ? specialReach : 0u);
  StepConfirm step = [](void* c, size_t at, uint64_t mask) { return (*static_cast<C*>(c))(at, mask); };
  return ks.Kernels->Probes(u, pos, limit, reach, ks.Probes, specials, step, &confirm);
}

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
  const size_t n = line.size(), np = ks.Probes.List.size();
  size_t bestProbe = np;           // the probe of the best keyword found
  uint32_t live = (1u << np) - 1;  // probes not yet ruled out for the line
  bool whole = false;              // the automaton must decide
  auto tryAt = [&](size_t p) {
    for (size_t k = 0; k < bestProbe; k++) {
      const Probe& pr = ks.Probes.List[k];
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
  size_t pos = runProbes(ks, u, 0, limit, false, [&](size_t at, uint64_t mask) {
    Walk w = walkBits(at, mask, n, tryAt);
    done = w != Walk::Go;
    return done;
  });
  if (!done)
    for (; pos < n; pos++)
      if (tryAt(pos)) break;
  if (whole) return automatonFind(ks.Auto, *ks.Kernels, s, n, limit);
  return bestProbe < np ? int(ks.Probes.List[bestProbe].Keyword) : -1;
}

}  // namespace

ProbeSet makeProbes(const std::vector<std::string>& lower) {
  ProbeSet ps;
  for (size_t i = 0; i < lower.size(); i++) {
    if (lower[i].empty()) continue;
    ps.List.push_back(makeProbe(uint32_t(i), lower[i]));
    ps.MaxOff = std::max(ps.MaxOff, ps.List.back().Off[2]);
  }
  assert(ps.List.size() <= maxProbes);
  ps.Nibbles = nibblesOf(ps.List, lower);
  return ps;
}

int probeFind(const KeywordSet& ks, std::string_view line, size_t limit) {
  // U+0130 and U+212A are the only characters that lowercase to ASCII; a
  // line with them goes to the automaton, which lowercases them on the fly.
  if (wantSpecials(ks) && hasSpecial(line))
    return automatonFind(ks.Auto, *ks.Kernels, line.data(), line.size(), limit);
  return findFolded(ks, line, limit);
}

void probeScan(const KeywordSet& ks, const char* begin, size_t n, size_t limit, MatchSink onMatch,
               void* ctx) {
  std::string_view all(begin, n);
  auto testLine = [&](size_t from) {  // tests the line that starts at from; returns its end
    size_t nl = all.find('\n', from);
    std::string_view line = all.substr(from, nl - from);
    int k = probeFind(ks, line, limit - from);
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
    pos = runProbes(ks, u, pos, limit, specials, [&](size_t at, uint64_t mask) {
      Walk w = walkBits(at, mask, n, [&](size_t p) {
        bool hit = hitAt(ks, begin, p, n, specials);
        if (hit) found = p;
        return hit;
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
