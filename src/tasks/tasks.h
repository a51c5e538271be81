// Watch tasks and the task file "tasks.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How often a task that follows a file polls it, in milliseconds; a task
// whose pattern matches nothing looks again after noFilePollMs.
constexpr int64_t pollMs = 2000;
constexpr int64_t noFilePollMs = 5000;
// While a rotated log is still being written (see Watch::pauseMs), a task
// polls every leftPollMs, until leftBusyMs after the last growth seen.
constexpr int64_t leftPollMs = 500;
constexpr int64_t leftBusyMs = 1500;

struct Task {
  std::string Name;                   // trimmed, may be empty
  std::string FilePattern;            // trimmed, may be empty
  std::vector<std::string> Keywords;  // in the order written, at least one, may hold ""
};

// Cuts s at every sep: n separators give n + 1 fields, empty ones included.
std::vector<std::string_view> splitFields(std::string_view s, char sep);

// Reads one line of the task file into t; false for blank, comment and
// short lines.
bool parseTaskLine(std::string_view line, Task& t);

// Writes the default task file, in the current language, when none exists:
// the catalogue's text key ("config"; a Windows service's is
// "serviceconfig", with every task commented out).
void ensureConfig(std::string_view key = "config");

// The tasks of "tasks.txt", in file order.
std::vector<Task> parseTasks();
