// Cleaning and joining the paths that pattern expansion produces.
#pragma once

#include <string>
#include <string_view>

#include "platform/path_syntax.h"

// The volume as written (slashes made backslashes); after it, separators
// become the join separator, runs of them one, "." elements go, ".." goes
// with the element before it (or directly after a root); an empty result
// is "." ("C:." after a drive; a share or device volume alone is kept as
// written).
std::string cleanPath(const PathSyntax& ps, std::string_view path);

// dir, a separator unless dir already ends with one, then name; cleaned.
std::string joinPath(const PathSyntax& ps, std::string_view dir, std::string_view name);
