// Path rules as a value: which bytes separate path elements, whether a path
// may begin with a volume, and which separator joins. Windows and POSIX each
// have one record; both are compiled everywhere so their rules are tested on
// any build machine.
#pragma once

#include <cstddef>
#include <string_view>

struct PathSyntax {
  bool BackslashSeparates;  // Windows: "\" and "/" both separate
  bool Volumes;             // Windows: drives, shares and device paths
  char JoinSep;             // the separator written between joined parts
};

inline constexpr PathSyntax windowsSyntax{true, true, '\\'};
inline constexpr PathSyntax posixSyntax{false, false, '/'};

inline bool isSep(const PathSyntax& ps, char c) { return c == '/' || (ps.BackslashSeparates && c == '\\'); }

// Length of the volume at the start of path: "C:", "\\host\share",
// "\\.\C:", "\\?\UNC\host\share", ... 0 when there is none.
size_t volumeLength(const PathSyntax& ps, std::string_view path);
