// The keyword test and the block scanner of the tail reader.
#include "watcher/keywords.h"

#include <algorithm>
#include <cstring>

#include "watcher/lowercase.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
  // start; the rarest two bytes among the first 32 do well enough.
  size_t span = std::min<size_t>(kw.size(), 32);
  size_t a = 0;
  for (size_t i = 1; i < span; i++)
    if (commonness(uint8_t(kw[i])) < commonness(uint8_t(kw[a]))) a = i;
  size_t b = a;
  for (size_t i = 0; i < span; i++) {
    if (i == a) continue;
    if (b == a || commonness(uint8_t(kw[i])) < commonness(uint8_t(kw[b]))) b = i;
  }
  if (b < a) std::swap(a, b);
  Probe p;
  p.Keyword = index;
  p.Off1 = uint32_t(a);
  p.Off2 = uint32_t(b);
  p.Byte1 = uint8_t(kw[a]);
  p.Byte2 = uint8_t(kw[b]);
  p.Fold1 = isLetter(p.Byte1) ? 0x20 : 0;
  p.Fold2 = isLetter(p.Byte2) ? 0x20 : 0;
  return p;
}

// The keyword kw (a lowercase ASCII form) at s, with ASCII letters folded.
bool foldEq(const char* s, const std::string& kw) {
  for (size_t j = 0; j < kw.size(); j++)
    if (asciiLower(s[j]) != kw[j]) return false;
  return true;
}

// One bit per position p + i (i < 16) at which probe pr hits.
#if defined(__SSE2__)
inline uint32_t probeHits(const uint8_t* p, const Probe& pr) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pr.Off1));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pr.Off2));
  a = _mm_or_si128(a, _mm_set1_epi8(char(pr.Fold1)));
  b = _mm_or_si128(b, _mm_set1_epi8(char(pr.Fold2)));
  __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(char(pr.Byte1))),
                             _mm_cmpeq_epi8(b, _mm_set1_epi8(char(pr.Byte2))));
  return uint32_t(_mm_movemask_epi8(eq));
}
// Bits of the bytes >= 0x80; with specialsOnly, of the bytes that can begin
// U+0130 (C4) or U+212A (E2).
inline uint32_t highHits(const uint8_t* p, bool specialsOnly) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  uint32_t hi = uint32_t(_mm_movemask_epi8(v));
  if (!hi || !specialsOnly) return hi;
  __m128i s = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC4))),
                           _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE2))));
  return uint32_t(_mm_movemask_epi8(s));
}
#else
inline uint32_t probeHits(const uint8_t* p, const Probe& pr) {
  uint32_t m = 0;
  for (int i = 0; i < 16; i++)
    if (uint8_t(p[i + pr.Off1] | pr.Fold1) == pr.Byte1 && uint8_t(p[i + pr.Off2] | pr.Fold2) == pr.Byte2)
      m |= 1u << i;
  return m;
}
inline uint32_t highHits(const uint8_t* p, bool specialsOnly) {
  uint32_t m = 0;
  for (int i = 0; i < 16; i++)
    if (p[i] >= 0x80 && (!specialsOnly || p[i] == 0xC4 || p[i] == 0xE2)) m |= 1u << i;
  return m;
}
#endif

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
  size_t pos = 0;
  size_t reach = 16 + ks.MaxOff;
  if (n >= reach) {
    for (; pos + reach <= n; pos += 16) {
      for (const Probe& pr : ks.Probes) {
        if (int(pr.Keyword) >= best) break;  // probes are in keyword order
        for (uint32_t m = probeHits(reinterpret_cast<const uint8_t*>(s + pos), pr); m; m &= m - 1)
          tryAt(pos + size_t(ctz(m)), pr);
      }
      if (!ks.Probes.empty() && int(ks.Probes.front().Keyword) >= best) return best;
    }
  }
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
      ks.MaxOff = std::max(ks.MaxOff, ks.Probes.back().Off2);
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
  size_t reach = 16 + ks.MaxOff;
  bool specialsOnly = ks.AllAscii;
  size_t pos = 0;
  while (pos + reach <= n) {
    uint32_t m = highHits(u + pos, specialsOnly);
    for (const Probe& pr : ks.Probes) m |= probeHits(u + pos, pr);
    if (!m) {
      pos += 16;
      continue;
    }
    pos = testLine(lineStart(pos + size_t(ctz(m))));
  }
  // The last bytes, too few for a vector with its probe offsets: test the
  // lines they belong to whole.
  if (pos < n) {
    for (size_t at = lineStart(pos); at < n;) at = testLine(at);
  }
}
