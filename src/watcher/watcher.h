// The watch loop of one task.
#pragma once

#include <string>
#include <string_view>

#include "tasks/tasks.h"
#include "watcher/pattern.h"

// The most recently modified match of pattern, "" when nothing matches.
// Among equally recent matches the first in expansion order wins; a match
// whose status cannot be read is passed over.
std::string getLatestFile(std::string_view pattern);
std::string getLatestFile(const PathSyntax& ps, const FsOps& fs, std::string_view pattern);

// Follows the newest match of t's pattern for ever, reporting matching
// lines. Never returns.
[[noreturn]] void watchTask(Task t);
