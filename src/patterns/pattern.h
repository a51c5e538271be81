// Path patterns: matching one element against a name, and expanding a whole
// pattern into the paths that match it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// Whether the directory entry name matches the pattern element pat, which
// must be well formed (validElement). The operators between two stars are
// placed at the first byte, from where the ones before them ended, at
// which they match (the last ones: match and end the name), and are never
// moved later; so a star may stop inside a multi-byte character, and a
// match that needs a later place for an earlier run is missed ("*??*?"
// against the euro sign and "x", which would need the star to take the
// sign's first byte and "??" the other two).
bool matchName(std::string_view pat, std::string_view name);

// Whether every character class of the element is well formed.
bool validElement(std::string_view element);

bool hasWildcard(std::string_view s);

// The paths that match pattern, grouped by the directory they were found
// in, each group in byte order of the names. A plain path (no "*", "?" or
// "[") is returned as written when something exists there. A pattern that
// holds a NUL byte matches nothing: the system would see it cut short.
// When complete is given, it tells whether the result is the whole truth:
// false when a directory the walk needed could not be queried or listed,
// or its listing failed partway (what does not exist is no failure).
std::vector<std::string> expandPattern(const PathSyntax& ps, platform::FileSystem& fs,
                                       std::string_view pattern, bool* complete = nullptr);
std::vector<std::string> expandPattern(std::string_view pattern);
