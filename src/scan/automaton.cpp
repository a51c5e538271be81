// The keyword automaton: its construction, its run over a line or a block,
// and the skip to where its start state can be left.
#include "scan/automaton.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "platform/utf.h"
#include "scan/kernels.h"
#include "scan/last_newline.h"
#include "scan/lowercase.h"

namespace {

struct CasePair {
  uint32_t Upper;  // a character that lowercasing changes
  uint32_t Lower;  // its lowercase form
};

// Every character above ASCII that lowercasing changes, made once per
// process from the lowercase table.
const std::vector<CasePair>& casePairs() {
  static const std::vector<CasePair> pairs = [] {
    std::vector<CasePair> v;
    for (uint32_t cp = 0x80; cp < lowerTableLimit; cp++)
      if (uint32_t l = simpleLower(cp); l != cp && (cp < 0xD800 || cp > 0xDFFF)) v.push_back({cp, l});
    return v;
  }();
  return pairs;
}

uint8_t leadByte(uint32_t cp) {
  unsigned char b[4];
  encodeUtf8(cp, b);
  return b[0];
}

// Decides the byte classes: one per byte that occurs in a keyword (A-Z
// sharing a-z's), 0 for the others, and the flag class last when needed.
void makeClasses(Automaton& a, const std::vector<const std::string*>& kws) {
  bool used[256] = {};
  std::unordered_set<uint32_t> chars;
  for (const std::string* k : kws) {
    for (unsigned char c : *k) used[c] = true;
    for (size_t i = 0; i < k->size();) {
      uint32_t cp;
      i += decodeUtf8(*k, i, cp);
      chars.insert(cp);
      if (cp == 0xFFFD) a.DecodeAll = true;
    }
  }
  uint32_t n = 1;
  for (int b = 0; b < 256; b++)
    if (used[b]) a.Plain[b] = uint8_t(n++);
  for (int b = 'A'; b <= 'Z'; b++) a.Plain[b] = a.Plain[b + 32];
  bool flagged[256] = {};
  for (const CasePair& p : casePairs())
    if (chars.count(p.Lower)) flagged[leadByte(p.Upper)] = true;
  if (a.DecodeAll)
    for (int b = 0x80; b < 256; b++) flagged[b] = true;
  for (int b = 0; b < 256; b++) {
    a.Class[b] = a.Plain[b];
    if (flagged[b]) {
      a.Flagged = true;
      a.Class[b] = uint8_t(n);
    }
  }
  a.Classes = n + (a.Flagged ? 1 : 0);
}

// The raw spellings of character c that the automaton sees as c: c
// itself, and every character that lowercases to it.
std::vector<std::string> spellings(uint32_t c) {
  std::vector<std::string> v;
  auto add = [&v](uint32_t cp) {
    unsigned char b[4];
    v.emplace_back(reinterpret_cast<const char*>(b), encodeUtf8(cp, b));
  };
  add(c);
  if (c >= 'a' && c <= 'z') add(c - 32);
  for (const CasePair& p : casePairs())
    if (p.Lower == c) add(p.Upper);
  return v;
}

// Adds the first up to `depth` bytes of every spelling of k from byte at
// on, after the bytes so far; false when more than `cap` were made.
template <class Spell>
bool addPrefixes(const std::string& k, size_t at, std::string sofar, size_t depth, Spell& spell,
                 std::vector<std::string>& out, size_t cap) {
  if (sofar.size() >= depth || at == k.size()) {
    sofar.resize(std::min(sofar.size(), depth));
    for (char& c : sofar) c = char(c | 0x20);
    out.push_back(sofar);
    return out.size() <= cap;
  }
  uint32_t cp;
  size_t len = decodeUtf8(k, at, cp);
  for (const std::string& sp : spell(cp))
    if (!addPrefixes(k, at + len, sofar + sp, depth, spell, out, cap)) return false;
  return true;
}

// The start bytes of the keywords at the given depth, at most nibbleLanes once
// duplicates and prefixes covered by a shorter one are dropped; false when
// there are more.
template <class Spell>
bool startsAtDepth(const std::vector<const std::string*>& kws, size_t depth, Spell& spell,
                   std::vector<StartBytes>& out) {
  constexpr size_t cap = size_t(nibbleLanes);
  std::vector<std::string> all;
  for (const std::string* k : kws)
    if (!addPrefixes(*k, 0, std::string(), depth, spell, all, 512)) return false;
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::string> kept;  // sorted, so a prefix comes before what it covers
  for (const std::string& s : all) {
    bool covered = false;
    for (const std::string& q : kept) covered = covered || s.compare(0, q.size(), q) == 0;
    if (!covered) kept.push_back(s);
  }
  // Too many: the spellings that share their first bytes are tested by
  // those, the longest shared beginnings first, then the largest groups.
  for (size_t shared = depth - 1; kept.size() > cap && shared >= 2;) {
    size_t bestAt = 0, bestRun = 1;
    for (size_t i = 0; i < kept.size();) {
      size_t j = i + 1;
      while (j < kept.size() && kept[i].size() > shared && kept[j].size() > shared &&
             kept[j].compare(0, shared, kept[i], 0, shared) == 0)
        j++;
      if (j - i > bestRun) bestAt = i, bestRun = j - i;
      i = j;
    }
    if (bestRun == 1) {
      shared--;
      continue;
    }
    kept[bestAt].resize(shared);
    kept.erase(kept.begin() + std::ptrdiff_t(bestAt + 1), kept.begin() + std::ptrdiff_t(bestAt + bestRun));
  }
  if (kept.size() > cap) return false;
  out.clear();
  for (const std::string& s : kept) {
    StartBytes b{{0, 0, 0, 0}, uint8_t(s.size())};
    for (size_t i = 0; i < s.size(); i++) b.B[i] = uint8_t(s[i]);
    out.push_back(b);
  }
  return true;
}

// The start bytes of the keywords, four deep where that gives at most
// nibbleLanes, else fewer; none when there would still be more or when
// invalid bytes count as U+FFFD (any byte can then begin a keyword's first
// character).
std::vector<StartBytes> startBytes(const Automaton& a, const std::vector<const std::string*>& kws) {
  std::vector<StartBytes> out;
  if (a.DecodeAll) return out;
  std::vector<std::pair<uint32_t, std::vector<std::string>>> known;  // spellings met so far
  auto spell = [&known](uint32_t c) -> const std::vector<std::string>& {
    for (auto& k : known)
      if (k.first == c) return k.second;
    known.emplace_back(c, spellings(c));
    return known.back().second;
  };
  for (size_t depth : {4, 2})
    if (startsAtDepth(kws, depth, spell, out)) return out;
  return {};
}

}  // namespace

Automaton makeAutomaton(const std::vector<std::string>& lower) {
  Automaton a;
  std::vector<const std::string*> kws;
  for (const std::string& k : lower)
    if (!k.empty() && k.find('\n') == std::string::npos) kws.push_back(&k);
  makeClasses(a, kws);
  const uint32_t nc = a.Classes;

  // The trie of the keywords: node * nc + class -> child, 0 for none.
  std::vector<uint32_t> trie(nc, 0);
  std::vector<int32_t> out(1, INT32_MAX);
  for (size_t i = 0; i < lower.size(); i++) {
    const std::string& k = lower[i];
    if (k.empty() || k.find('\n') != std::string::npos) continue;
    if (a.First < 0) a.First = int(i);
    uint32_t node = 0;
    for (unsigned char c : k) {
      uint32_t& child = trie[node * nc + a.Plain[c]];
      if (child == 0) {
        child = uint32_t(out.size());
        out.push_back(INT32_MAX);
        trie.resize(trie.size() + nc, 0);
      }
      node = trie[node * nc + a.Plain[c]];
    }
    out[node] = std::min(out[node], int32_t(i));
  }
  const uint32_t nodes = uint32_t(out.size());

  // Failure links resolved breadth first: a missing child becomes the
  // failure node's transition, and each node ends every keyword that its
  // failure node ends.
  std::vector<uint32_t> fail(nodes, 0), order;
  order.reserve(nodes);
  std::deque<uint32_t> queue;
  const uint32_t flagClass = a.Flagged ? nc - 1 : nc;  // never a trie class
  for (uint32_t c = 0; c < flagClass; c++)
    if (uint32_t child = trie[c]) queue.push_back(child);
  order.push_back(0);
  while (!queue.empty()) {
    uint32_t s = queue.front();
    queue.pop_front();
    order.push_back(s);
    out[s] = std::min(out[s], out[fail[s]]);
    for (uint32_t c = 0; c < flagClass; c++) {
      uint32_t& t = trie[s * nc + c];
      uint32_t viaFail = s == 0 ? 0 : trie[fail[s] * nc + c];
      if (t) {
        fail[t] = viaFail;
        queue.push_back(t);
      } else {
        t = viaFail;
      }
    }
  }
  // Root children have the root as failure node: already 0. The root's own
  // missing transitions stay at 0.

  // Renumbered so that states ending a keyword come last, then Flag.
  std::vector<uint32_t> id(nodes);
  uint32_t next = 0;
  for (uint32_t s : order)
    if (out[s] == INT32_MAX) id[s] = next++;
  a.MatchFrom = next * nc;
  for (uint32_t s : order)
    if (out[s] != INT32_MAX) id[s] = next++;
  a.Flag = next * nc;
  a.Next.assign(size_t(next + 1) * nc, 0);
  a.Out.assign(next + 1, INT32_MAX);
  for (uint32_t s = 0; s < nodes; s++) {
    a.Out[id[s]] = out[s];
    for (uint32_t c = 0; c < flagClass; c++) a.Next[size_t(id[s]) * nc + c] = id[trie[s * nc + c]] * nc;
    if (a.Flagged) a.Next[size_t(id[s]) * nc + flagClass] = a.Flag;
  }
  for (uint32_t c = 0; c < nc; c++) a.Next[a.Flag + c] = a.Next[c];

  a.Starts = startBytes(a, kws);
  for (int j = 0; j < 4; j++) a.StartTable.Off[j] = uint32_t(j);
  for (size_t k = 0; k < a.Starts.size(); k++)
    for (int j = 0; j < 4; j++) {
      if (j < a.Starts[k].Len) a.StartTable.allow(j, int(k), a.Starts[k].B[j]);
      else a.StartTable.allowAny(j, int(k));
    }
  return a;
}

namespace {

// One step from state st over the character at s[i] (i < n) whose lead
// byte is flagged: feeds its lowercase form, or the byte as it stands.
// Advances i past it.
uint32_t feedFlagged(const Automaton& a, uint32_t st, const char* s, size_t& i, size_t n) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s) + i;
  uint32_t cp;
  size_t len = decodeUtf8(u, n - i, cp);
  i += len;
  unsigned char buf[4];
  const unsigned char* feed = u;
  size_t m = len;
  if (len == 1 && u[0] >= 0x80) {
    if (a.DecodeAll) {  // an invalid byte is U+FFFD
      buf[0] = 0xEF, buf[1] = 0xBF, buf[2] = 0xBD;
      feed = buf, m = 3;
    }
  } else if (uint32_t l = simpleLower(cp); l != cp) {
    m = encodeUtf8(l, buf);
    feed = buf;
  }
  for (size_t j = 0; j < m; j++) st = a.Next[st + a.Plain[feed[j]]];
  return st;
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

// Where the automaton's start state is left next: the start-byte mask of
// 32 bytes at At, kept between calls.
struct StartCursor {
  const Automaton* A;
  const ScanKernels* K;  // nullptr: byte by byte
  const uint8_t* U;
  size_t N, Limit;
  size_t At = 0;
  uint64_t Mask = 0;
  bool Have = false;
};

// The first position from `from` below N whose byte may leave the start
// state, or N.
size_t nextStart(StartCursor& c, size_t from) {
  for (;;) {
    if (c.Have && from < c.At + startChunk) {
      uint64_t m = c.Mask >> (from - c.At) << (from - c.At);
      if (m) return std::min(c.N, c.At + size_t(__builtin_ctzll(m)));
      from = c.At + startChunk;
    }
    if (from >= c.N) return c.N;
    if (!c.K || from + startChunk + startReach > c.Limit) {
      while (from < c.N && !isStart(*c.A, c.U, from, c.N)) from++;
      return from;
    }
    c.At = from;
    c.Mask = c.K->Starts(c.U, c.At, c.N, c.Limit, *c.A);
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
  return feedFlagged(a, state, s, i, n);
}

// Runs the automaton over s[i, n) from state st. With untilMatch it stops
// just after the first keyword that ends (st is then its state) and
// returns that position, or n. Otherwise it runs to n, or until the first
// keyword in list order is seen, and keeps in best the least keyword seen.
size_t runAutomaton(const Automaton& a, const ScanKernels& k, uint32_t& st, const char* s, size_t i, size_t n,
                    size_t limit, bool untilMatch, int& best) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  const uint32_t* next = a.Next.data();
  const uint8_t* cls = a.Class;
  const uint32_t matchFrom = a.MatchFrom;
  const bool skip = !a.Starts.empty();
  StartCursor cur{&a, skip && k.Width > 1 ? &k : nullptr, u, n, limit};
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

// Reports the line in which a keyword ended just before i (st being the
// state there), no keyword having ended earlier in the line: the rest of
// the line decides which keyword is first in list order. Returns the
// position after the line.
size_t reportLine(const Automaton& a, const ScanKernels& k, const char* begin, size_t i, size_t n,
                  size_t limit, uint32_t st, MatchSink onMatch, void* ctx) {
  int best = a.Out[st / a.Classes];
  const char* nl = static_cast<const char*>(std::memchr(begin + i - 1, '\n', n - (i - 1)));
  size_t end = nl ? size_t(nl - begin) : n;
  const char* before = lastNewline(begin, begin + i - 1);
  size_t from = before ? size_t(before + 1 - begin) : 0;
  if (best != a.First) runAutomaton(a, k, st, begin, i, end, limit, false, best);
  onMatch(ctx, std::string_view(begin + from, end - from), best);
  return end + 1;
}

// The block scan by the automaton over [i, n), from state st.
void scanFrom(const Automaton& a, const ScanKernels& k, const char* begin, size_t i, size_t n, size_t limit,
              uint32_t st, MatchSink onMatch, void* ctx) {
  while (i < n) {
    if (st >= a.MatchFrom) {
      i = reportLine(a, k, begin, i, n, limit, st, onMatch, ctx);
      st = 0;
      continue;
    }
    int best = INT_MAX;
    i = runAutomaton(a, k, st, begin, i, n, limit, true, best);
    if (best == INT_MAX) return;
  }
}

// Each table step waits for the one before; a block is therefore split at
// a line end near its middle and its halves are stepped side by side, so
// that the processor overlaps the two chains. When the second half meets a
// keyword it waits there until the first half is done, so lines are still
// reported in order.
}  // namespace

void automatonScan(const Automaton& a, const ScanKernels& k, const char* begin, size_t n, size_t limit,
                   MatchSink onMatch, void* ctx) {
  size_t mid = n;
  if (a.Starts.empty() && n >= 512) {
    const char* nl = static_cast<const char*>(std::memchr(begin + n / 2, '\n', n - n / 2));
    if (nl && nl + 1 < begin + n) mid = size_t(nl + 1 - begin);
  }
  if (mid == n) return scanFrom(a, k, begin, 0, n, limit, 0, onMatch, ctx);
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
      ia = reportLine(a, k, begin, ia, mid, limit, sa, onMatch, ctx);
      sa = 0;
    }
  }
  scanFrom(a, k, begin, ia, mid, limit, sa, onMatch, ctx);
  scanFrom(a, k, begin, ib, n, limit, sb, onMatch, ctx);
}

int automatonFind(const Automaton& a, const ScanKernels& k, const char* s, size_t n, size_t limit) {
  if (a.First < 0) return -1;
  int best = INT_MAX;
  uint32_t st = 0;
  runAutomaton(a, k, st, s, 0, n, limit, false, best);
  return best == INT_MAX ? -1 : best;
}
