// Path cleaning, on the bytes of the path.
#include "patterns/paths.h"

#include <vector>

std::string cleanPath(const PathSyntax& ps, std::string_view path) {
  size_t vol = volumeLength(ps, path);
  std::string out(path.substr(0, vol));
  for (char& c : out)
    if (c == '/') c = '\\';
  std::string_view rest = path.substr(vol);
  bool rooted = !rest.empty() && isSep(ps, rest[0]);
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(ps, rest[i])) i++;
    size_t j = i;
    while (j < rest.size() && !isSep(ps, rest[j])) j++;
    if (j > i) {
      std::string_view e = rest.substr(i, j - i);
      if (e == ".") {
      } else if (e == "..") {
        if (!elems.empty() && elems.back() != "..") {
          elems.pop_back();
        } else if (!rooted) {
          elems.push_back(e);
        }
      } else {
        elems.push_back(e);
      }
    }
    i = j;
  }
  if (rooted) out += ps.JoinSep;
  for (size_t k = 0; k < elems.size(); k++) {
    if (k) out += ps.JoinSep;
    out.append(elems[k]);
  }
  // Nothing left: "." for the current directory, or the drive's current
  // directory after a drive ("C:."). A share or device volume alone stays as
  // it is: a "." written after it would become part of its last name.
  bool drive = vol == 2 && path[1] == ':';
  if (!rooted && elems.empty() && (vol == 0 || drive)) out += '.';
  return out;
}

std::string joinPath(const PathSyntax& ps, std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (joined.empty() || !isSep(ps, joined.back())) joined += ps.JoinSep;
  joined.append(name);
  return cleanPath(ps, joined);
}
