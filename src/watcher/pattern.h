// Path patterns: matching one element against a name, and expanding a whole
// pattern into the paths that match it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// Whether the directory entry name matches the pattern element. The element
// must be well formed (validElement).
bool matchName(std::string_view element, std::string_view name);

// Whether every character class of the element is well formed.
bool validElement(std::string_view element);

bool hasWildcard(std::string_view s);

// The file system as pattern expansion sees it; the real one by default, a
// made-up one in tests.
struct FsOps {
  platform::StatResult (*Stat)(std::string_view, platform::FileStatus&) = platform::statPath;
  platform::StatResult (*Exists)(std::string_view) = platform::existsNoFollow;
  bool (*List)(std::string_view, platform::NameSink, void*) = platform::listDirRaw;
};

// The paths that match pattern, grouped by the directory they were found
// in, each group in byte order of the names. A plain path (no "*", "?" or
// "[") is returned as written when something exists there.
std::vector<std::string> expandPattern(const PathSyntax& ps, const FsOps& fs, std::string_view pattern);
std::vector<std::string> expandPattern(std::string_view pattern);
