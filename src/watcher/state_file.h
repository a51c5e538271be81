// The state file, "state.dat": what each task keeps between two polls,
// so that a service started again picks up where it stopped. A small text
// file: a whole copy of every task's entry, sealed by a checksum (written
// whole to a temporary file and renamed over the old one, so that a crash
// at any instant leaves the old copy or the new one, never half of
// either), then the changes since, each sealed by a checksum of its own
// and added to the end. A change cut short (a crash during its write) is
// dropped: what stands is the state before it.
#pragma once

#include <cstddef>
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

// One task's entry: the task by its name, pattern and keywords, what it
// keeps, and when the poll that left it so happened (wall clock,
// milliseconds since 1970; for the reader of the file). A file of the first
// version names no keywords: Keywords is then empty.
struct SavedTask {
  std::string Name;
  std::string Pattern;
  std::vector<std::string> Keywords;
  TaskMemory Kept;
  int64_t PolledAtMs = 0;
  SavedCounts Counts;
  bool operator==(const SavedTask&) const = default;
};

// An entry that changed since the whole copy: the place of the entry it
// replaces there.
struct ChangedTask {
  size_t Slot = 0;
  const SavedTask* Task = nullptr;
};

// The whole copy: the file's text for the entries, sealed.
std::string formatState(const std::vector<SavedTask>& tasks);
// One change to add after it, sealed.
std::string formatChanges(const std::vector<ChangedTask>& changes);
// text with the checksum line after it.
std::string sealState(std::string text);
// The checksum of the "end" lines: CRC-32 (the polynomial of zlib and PNG).
uint32_t stateCrc32(std::string_view data);

// What reading a state file's text found.
struct StateParse {
  std::string Error;   // "" when the text was taken, else what was wrong
  size_t Line = 0;     // the line of the text that was wrong, from 1
  size_t Dropped = 0;  // bytes of a last change cut short, left out
  bool ok() const { return Error.empty(); }
};

// The entries of a state file's text; an error, with out emptied, unless
// the whole copy is valid: this version or the first, every line as it
// must be, the checksum right, and so is every change after it but a last
// one cut short. nowMs (a monotonic clock's) is when the files left were
// last known to grow, as if they had grown at start-up.
StateParse parseState(std::string_view text, int64_t nowMs, std::vector<SavedTask>& out);
