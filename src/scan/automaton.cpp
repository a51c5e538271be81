// Building the keyword automaton, and its step over a flagged character.
#include "scan/automaton.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_set>

#include "platform/utf.h"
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

size_t encodeUtf8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = uint8_t(0xC0 | (cp >> 6)), out[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = uint8_t(0xE0 | (cp >> 12)), out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | (cp >> 18)), out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
  out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F)), out[3] = uint8_t(0x80 | (cp & 0x3F));
  return 4;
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

// The start bytes of the keywords at the given depth, at most eight once
// duplicates and prefixes covered by a shorter one are dropped; false when
// there are more.
template <class Spell>
bool startsAtDepth(const std::vector<const std::string*>& kws, size_t depth, Spell& spell,
                   std::vector<StartBytes>& out) {
  constexpr size_t cap = 8;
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
// eight, else fewer; none when there would still be more than eight or when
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

uint32_t automatonFeedFlagged(const Automaton& a, uint32_t st, const char* s, size_t& i, size_t n) {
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
