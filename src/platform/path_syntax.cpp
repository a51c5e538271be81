// Volumes of Windows paths: drives, network shares and device paths.
#include "platform/path_syntax.h"

#include "platform/ascii.h"

namespace {

// True when path starts with prefix, comparing letters without regard to
// case and treating "/" and "\" alike, and the prefix ends at the end of
// path or before a separator.
bool hasPrefixFold(const PathSyntax& ps, std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char a = path[i], b = prefix[i];
    if (isSep(ps, b)) {
      if (!isSep(ps, a)) return false;
      continue;
    }
    if (asciiLower(a) != asciiLower(b)) return false;
  }
  return path.size() == prefix.size() || isSep(ps, path[prefix.size()]);
}

// The end of "host\share" that starts at from: the index of the second
// separator after from, or the end of path.
size_t shareEnd(const PathSyntax& ps, std::string_view path, size_t from) {
  int seps = 0;
  for (size_t i = from; i < path.size(); i++) {
    if (isSep(ps, path[i]) && ++seps == 2) return i;
  }
  return path.size();
}

}  // namespace

size_t volumeLength(const PathSyntax& ps, std::string_view path) {
  if (!ps.Volumes) return 0;
  if (path.size() >= 2 && path[1] == ':') return 2;  // drive
  if (path.empty() || !isSep(ps, path[0])) return 0;
  if (hasPrefixFold(ps, path, "\\\\.\\UNC") || hasPrefixFold(ps, path, "\\\\?\\UNC")) {
    // device form of a network share: \\?\UNC\host\share
    return shareEnd(ps, path, 8);
  }
  if (hasPrefixFold(ps, path, "\\\\.") || hasPrefixFold(ps, path, "\\\\?") ||
      hasPrefixFold(ps, path, "\\??")) {
    // device path: the prefix and one more element, such as a drive
    if (path.size() == 3) return 3;
    size_t i = 4;
    while (i < path.size() && !isSep(ps, path[i])) i++;
    return i;
  }
  if (path.size() >= 3 && isSep(ps, path[1]) && !isSep(ps, path[2])) {
    return shareEnd(ps, path, 2);  // \\host\share
  }
  return 0;
}
