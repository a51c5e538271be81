// The state file, "state.dat": what each task keeps between two polls,
// so that a service started again picks up where it stopped. A small text
// file, one block of lines a task, a checksum at its end; written whole to
// a temporary file and renamed over the old one, so that a crash at any
// instant leaves the old state or the new one, never half of either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watcher/watcher.h"

extern const char* const stateFile;

// A task's counters for the metrics as the file keeps them: the matches by
// the keyword as written, so that the keywords still in a changed task
// file keep their counts.
struct SavedCounts {
  uint64_t LinesRead = 0;
  uint64_t BytesRead = 0;
  uint64_t FileSwitches = 0;
  uint64_t ReadErrors = 0;
  int64_t LastPollMs = 0;  // the last poll that could read (ms since 1970), 0 when none
  std::vector<std::pair<std::string, uint64_t>> Matches;  // only those above 0
  bool operator==(const SavedCounts&) const = default;
};

SavedCounts saveCounts(const TaskCounts& c, const std::vector<std::string>& keywords, int64_t lastPollMs);
// The counters of a task with these keywords: a keyword's count goes to its
// first place in the list; keywords no longer there are dropped.
TaskCounts countsFor(const SavedCounts& s, const std::vector<std::string>& keywords);

// One task's entry: the task by its name and pattern, what it keeps, and
// when the poll that left it so happened (wall clock, milliseconds since
// 1970; for the reader of the file); its counters, zeros in a file written
// before they were kept.
struct SavedTask {
  std::string Name;
  std::string Pattern;
  TaskMemory Kept;
  int64_t PolledAtMs = 0;
  SavedCounts Counts;
  bool operator==(const SavedTask&) const = default;
};

// The file's text for the entries.
std::string formatState(const std::vector<SavedTask>& tasks);
// text with the checksum line after it.
std::string sealState(std::string text);
// The entries of a state file's text; false, with out emptied, unless the
// text is wholly valid: this version, every line as it must be, the
// checksum right. nowMs (a monotonic clock's) is when the files left were
// last known to grow, as if they had grown at start-up.
bool parseState(std::string_view text, int64_t nowMs, std::vector<SavedTask>& out);
