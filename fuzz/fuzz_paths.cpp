// Path cleaning and joining, for the Windows and the POSIX path syntax:
// a cleaned path leads where the path led, is clean (no empty, "." or
// removable ".." element, only the join separator after the volume),
// cleaning it again changes nothing, the volume stays as written, and joining a plain name to a joined path
// adds just a separator and the name (pattern expansion relies on that to skip cleaning deep paths again).
//
// Input: one byte of flags (bit 0: Windows), then the path, a first name and
// a second name, the first two prefixed by a length byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "patterns/paths.h"

namespace {

const char* syntaxName(const PathSyntax& ps) { return ps.Volumes ? "windows" : "posix"; }

// Whether p is in the form cleaning gives; why not in why.
bool isClean(const PathSyntax& ps, std::string_view p, std::string& why) {
  if (p.empty()) {
    why = "empty";
    return false;
  }
  size_t v = volumeLength(ps, p);
  if (p.substr(0, v).find('/') != std::string_view::npos) {
    why = "a slash in the volume";
    return false;
  }
  std::string_view rest = p.substr(v);
  bool rooted = !rest.empty() && rest[0] == ps.JoinSep;
  std::string_view body = rest.substr(rooted ? 1 : 0);
  if (body.empty()) return true;  // a root, or a volume alone
  if (!rooted && body == ".") return true;
  bool leadingUp = !rooted;  // ".." may only open a relative path
  size_t from = 0;
  for (;;) {
    size_t at = body.find(ps.JoinSep, from);
    std::string_view e = body.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (e.empty()) {
      why = "an empty element";
      return false;
    }
    for (char c : e)
      if (isSep(ps, c)) {
        why = "a separator other than the join separator";
        return false;
      }
    if (e == ".") {
      why = "a \".\" element";
      return false;
    }
    if (e == "..") {
      if (!leadingUp) {
        why = "a removable \"..\" element";
        return false;
      }
    } else {
      leadingUp = false;
    }
    if (at == std::string_view::npos) return true;
    from = at + 1;
  }
}

// Where p leads, worked out apart from cleaning: the volume as written
// (slashes made backslashes), then the directories walked from the root, or
// from a deep current directory when p is relative, "." staying put and
// ".." going up (never above the root).
std::vector<std::string> resolve(const PathSyntax& ps, std::string_view p) {
  size_t v = volumeLength(ps, p);
  std::string vol(p.substr(0, v));
  for (char& c : vol)
    if (c == '/') c = '\\';
  std::vector<std::string> at{vol};
  std::string_view rest = p.substr(v);
  if (rest.empty() || !isSep(ps, rest[0]))
    for (int i = 0; i < 20; i++) at.push_back("cwd" + std::to_string(i));
  size_t from = 0;
  while (from <= rest.size()) {
    size_t to = from;
    while (to < rest.size() && !isSep(ps, rest[to])) to++;
    std::string_view e = rest.substr(from, to - from);
    if (e == "..") {
      if (at.size() > 1) at.pop_back();
    } else if (!e.empty() && e != ".") {
      at.emplace_back(e);
    }
    from = to + 1;
  }
  return at;
}

// A name as a directory listing gives it: not empty, no separator, not "."
// or "..".
bool plainName(const PathSyntax& ps, std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n)
    if (isSep(ps, c)) return false;
  return true;
}

void checkClean(const PathSyntax& ps, std::string_view from, const std::string& c) {
  if (resolve(ps, from) != resolve(ps, c))
    fuzz::fail(std::string(syntaxName(ps)) + ": cleaning " + fuzz::show(from) + " gives " + fuzz::show(c) +
               ", which leads elsewhere");
  std::string why;
  if (!isClean(ps, c, why))
    fuzz::fail(std::string(syntaxName(ps)) + ": cleaning " + fuzz::show(from) + " gives " + fuzz::show(c) +
               ", which holds " + why);
  std::string again = cleanPath(ps, c);
  if (again != c)
    fuzz::fail(std::string(syntaxName(ps)) + ": cleaning " + fuzz::show(from) + " gives " + fuzz::show(c) +
               ", cleaning that gives " + fuzz::show(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const PathSyntax& ps = (fuzz::takeByte(in) & 1) ? windowsSyntax : posixSyntax;
  std::string path = fuzz::takeBytes(in, fuzz::takeByte(in));
  std::string name1 = fuzz::takeBytes(in, fuzz::takeByte(in));
  std::string name2 = fuzz::takeRest(in);

  std::string c = cleanPath(ps, path);
  std::string j = joinPath(ps, path, name1);
  // Windows allows none of : * ? " < > | in a file name: a path that holds
  // one after its volume names nothing there, and cleaning can bring such a
  // name to the front, where "x:" reads as a drive and \??\ as a device
  // path. Such paths are only run, not judged.
  const char* notInNames = ":*?\"<>|";
  if (ps.Volumes && (path.find_first_of(notInNames, volumeLength(ps, path)) != std::string::npos ||
                     name1.find_first_of(notInNames) != std::string::npos ||
                     name2.find_first_of(notInNames) != std::string::npos))
    return 0;
  checkClean(ps, path, c);
  // The volume stays as written, its slashes made backslashes.
  std::string vol = path.substr(0, volumeLength(ps, path));
  for (char& ch : vol)
    if (ch == '/') ch = '\\';
  if (c.compare(0, vol.size(), vol) != 0)
    fuzz::fail(std::string(syntaxName(ps)) + ": cleaning " + fuzz::show(path) + " gives " + fuzz::show(c) +
               ", which does not begin with the volume " + fuzz::show(vol));

  std::string joined = path;
  if (joined.empty() || !isSep(ps, joined.back())) joined += ps.JoinSep;
  checkClean(ps, joined + name1, j);
  if (plainName(ps, name1) && plainName(ps, name2)) {
    std::string deeper = joinPath(ps, j, name2);
    std::string want = j + ps.JoinSep + name2;
    if (deeper != want)
      fuzz::fail(std::string(syntaxName(ps)) + ": joining " + fuzz::show(j) + " and " + fuzz::show(name2) +
                 " gives " + fuzz::show(deeper) + ", not " + fuzz::show(want));
  }
  return 0;
}
