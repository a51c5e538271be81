// Pattern matching on bytes: "*", "?" and character classes within one path
// element; a character is one UTF-8 code point, or one invalid byte.
#include "patterns/pattern.h"

#include <algorithm>

#include "patterns/paths.h"
#include "platform/utf.h"

namespace {

// Number of elements after the first wildcard element beyond which a
// pattern is refused.
constexpr size_t maxMatchedElements = 10000;

// Reads one class member or range end at e[i]; false when there is none.
bool classChar(std::string_view e, size_t& i, uint32_t& cp) {
  if (i >= e.size() || e[i] == '-' || e[i] == ']') return false;
  size_t n = decodeUtf8(e, i, cp);
  if (cp == 0xFFFD && n == 1) return false;  // not valid UTF-8
  i += n;
  return i < e.size();  // a class must be closed after its members
}

// Matches the class that starts at e[i] ("[") against cp. Advances i past
// the class. Returns false for a malformed class in ok.
bool matchClass(std::string_view e, size_t& i, uint32_t cp, bool& ok) {
  i++;  // "["
  bool negated = false;
  if (i < e.size() && e[i] == '^') {
    negated = true;
    i++;
  }
  bool hit = false;
  int members = 0;
  for (;;) {
    if (i < e.size() && e[i] == ']' && members > 0) {
      i++;
      break;
    }
    uint32_t lo, hi;
    if (!classChar(e, i, lo)) {
      ok = false;
      return false;
    }
    hi = lo;
    if (e[i] == '-') {
      i++;
      if (!classChar(e, i, hi)) {
        ok = false;
        return false;
      }
    }
    if (lo <= cp && cp <= hi) hit = true;
    members++;
  }
  ok = true;
  return hit != negated;
}

// A chunk: the operators up to the next star outside a class.
void scanChunk(std::string_view& pat, bool& star, std::string_view& chunk) {
  star = false;
  while (!pat.empty() && pat[0] == '*') {
    pat.remove_prefix(1);
    star = true;
  }
  bool inClass = false;
  size_t i = 0;
  for (; i < pat.size(); i++) {
    char c = pat[i];
    if (c == '[') inClass = true;
    else if (c == ']') inClass = false;
    else if (c == '*' && !inClass) break;
  }
  chunk = pat.substr(0, i);
  pat.remove_prefix(i);
}

// Matches chunk at the start of s; on success rest is what follows.
bool matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  size_t i = 0, j = 0;
  while (i < chunk.size()) {
    char c = chunk[i];
    if (c == '?' || c == '[') {
      if (j >= s.size()) return false;
      uint32_t cp;
      size_t n = decodeUtf8(s, j, cp);
      if (c == '?') {
        i++;
      } else {
        bool ok;
        if (!matchClass(chunk, i, cp, ok)) return false;
      }
      j += n;
    } else {
      if (j >= s.size() || s[j] != c) return false;
      i++;
      j++;
    }
  }
  rest = s.substr(j);
  return true;
}

// The literal directory in front of the first wildcard element, cleaned
// before the system sees it: behind a \\?\ prefix Windows takes "/", "."
// and ".." as ordinary names. A bare volume ("C:.", "\\host\share") stays
// as built. The matches are joined and cleaned anyway, so they are the same
// for every other pattern.
std::string cleanBase(const PathSyntax& ps, const std::string& base) {
  size_t vol = volumeLength(ps, base);
  if (vol == base.size() || std::string_view(base).substr(vol) == ".") return base;
  return cleanPath(ps, base);
}

}  // namespace

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

bool validElement(std::string_view e) {
  for (size_t i = 0; i < e.size();) {
    if (e[i] != '[') {
      i++;
      continue;
    }
    bool ok;
    matchClass(e, i, 0, ok);
    if (!ok) return false;
  }
  return true;
}

bool matchName(std::string_view pat, std::string_view name) {
  while (!pat.empty()) {
    bool star;
    std::string_view chunk;
    scanChunk(pat, star, chunk);
    if (star && chunk.empty()) return true;  // trailing stars take the rest
    std::string_view rest;
    if (matchChunk(chunk, name, rest) && (rest.empty() || !pat.empty())) {
      name = rest;
      continue;
    }
    if (star) {
      bool taken = false;
      for (size_t k = 1; k <= name.size(); k++) {
        if (matchChunk(chunk, name.substr(k), rest)) {
          if (pat.empty() && !rest.empty()) continue;  // the last chunk must end the name
          name = rest;
          taken = true;
          break;
        }
      }
      if (taken) continue;
    }
    return false;
  }
  return name.empty();
}

namespace {

// A wildcard pattern cut at its separators: the volume, the root separator
// after it, and the elements with where each begins in the pattern.
struct PatternParts {
  size_t Vol = 0;
  bool Rooted = false;
  std::vector<std::string_view> Elems;
  std::vector<size_t> Starts;
};

PatternParts splitElements(const PathSyntax& ps, std::string_view pattern) {
  PatternParts pp;
  pp.Vol = volumeLength(ps, pattern);
  pp.Rooted = pp.Vol < pattern.size() && isSep(ps, pattern[pp.Vol]);
  size_t from = pp.Vol + (pp.Rooted ? 1 : 0);
  for (size_t i = from;; i++) {
    if (i == pattern.size() || isSep(ps, pattern[i])) {
      pp.Elems.push_back(pattern.substr(from, i - from));
      pp.Starts.push_back(from);
      from = i + 1;
      if (i == pattern.size()) break;
    }
  }
  return pp;
}

// The first matched element: the first that holds a wildcard, else (every
// wildcard sits in the volume) the last. Elems.size() when the pattern is
// malformed.
size_t firstMatched(const std::vector<std::string_view>& elems) {
  size_t first = elems.size() - 1;
  bool wildcardElement = false;
  for (size_t k = 0; k < elems.size(); k++)
    if (hasWildcard(elems[k])) {
      first = k;
      wildcardElement = true;
      break;
    }
  if (wildcardElement && elems.size() - first - 1 >= maxMatchedElements) return elems.size();
  for (size_t k = first; k < elems.size(); k++)
    if (!validElement(elems[k])) return elems.size();
  return first;
}

// The directory the walk starts in: the literal part before the first
// matched element, or ".", the root, or a drive's current directory when
// that part is empty.
std::string baseDirectory(std::string_view pattern, const PatternParts& pp, size_t first) {
  if (first > 0) return std::string(pattern.substr(0, pp.Starts[first] - 1));
  if (pp.Rooted) return std::string(pattern.substr(0, pp.Vol + 1));
  if (pp.Vol == 0) return ".";
  if (pp.Vol == 2 && pattern[1] == ':') return std::string(pattern.substr(0, 2)) + ".";
  return std::string(pattern.substr(0, pp.Vol));
}

// Gathers the names of directory d that match elem, sorted by their bytes.
// Sorting only the names that match gives the same order as sorting the
// whole listing and then filtering it. False when the listing was not
// whole: d could not be queried or listed, or its listing failed partway.
bool matchingNames(platform::FileSystem& fs, const std::string& d, std::string_view elem,
                   std::vector<std::string>& names) {
  names.clear();
  platform::FileStatus st;
  platform::StatResult r = fs.stat(d, st);
  if (r == platform::StatResult::NotFound || (r == platform::StatResult::Ok && !st.IsDir)) return true;
  if (r != platform::StatResult::Ok) return false;
  struct Ctx {
    std::string_view Elem;
    std::vector<std::string>* Names;
  } ctx{elem, &names};
  bool whole = fs.list(
      d,
      [](void* c, std::string_view name) {
        auto* x = static_cast<Ctx*>(c);
        if (matchName(x->Elem, name)) x->Names->emplace_back(name);
      },
      &ctx);
  std::sort(names.begin(), names.end());
  return whole;
}

// The level walk: from base, each matched element in turn turns the list
// of directories into the list of their matching entries.
std::vector<std::string> walk(const PathSyntax& ps, platform::FileSystem& fs, const std::string& base,
                              const std::vector<std::string_view>& elems, size_t first, bool& complete) {
  std::vector<std::string> dirs{cleanBase(ps, base)};
  std::vector<std::string> names;
  for (size_t k = first; k < elems.size(); k++) {
    std::vector<std::string> next;
    for (const std::string& d : dirs) {
      if (!matchingNames(fs, d, elems[k], names)) complete = false;
      for (const std::string& n : names) {
        if (k == first) {
          next.push_back(joinPath(ps, d, n));
        } else {
          // d came out of a join, so it is clean already, and a listed name
          // holds no separator and is neither "." nor "..": joining it
          // cleans to d, a separator and the name. Cleaning the whole path
          // again at every level would make deep patterns quadratic.
          std::string p = d;
          p += ps.JoinSep;
          p += n;
          next.push_back(std::move(p));
        }
      }
    }
    dirs.swap(next);
  }
  return dirs;
}

// The expansion; whole becomes false when it may have missed matches.
std::vector<std::string> expand(const PathSyntax& ps, platform::FileSystem& fs, std::string_view pattern,
                                bool& whole) {
  // The system would see a pattern cut at a NUL byte, and so another path:
  // such a pattern, like the empty one, matches nothing.
  if (pattern.empty() || pattern.find('\0') != std::string_view::npos) return {};
  if (!hasWildcard(pattern)) {
    platform::StatResult r = fs.exists(pattern);
    whole = r != platform::StatResult::Failed;
    if (r != platform::StatResult::Ok) return {};
    return {std::string(pattern)};
  }
  PatternParts pp = splitElements(ps, pattern);
  size_t first = firstMatched(pp.Elems);
  if (first == pp.Elems.size()) return {};
  return walk(ps, fs, baseDirectory(pattern, pp, first), pp.Elems, first, whole);
}

}  // namespace

std::vector<std::string> expandPattern(const PathSyntax& ps, platform::FileSystem& fs,
                                       std::string_view pattern, bool* complete) {
  bool whole = true;
  std::vector<std::string> result = expand(ps, fs, pattern, whole);
  if (complete) *complete = whole;
  return result;
}

std::vector<std::string> expandPattern(std::string_view pattern) {
  return expandPattern(platform::nativeSyntax(), platform::nativeFileSystem(), pattern);
}
