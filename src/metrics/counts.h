// A task's counters for the metrics file: what its polls read, matched,
// switched to and failed to read since the counting began. Plain numbers
// owned by the task's worker; only a copy is handed on.
#pragma once

#include <cstdint>
#include <vector>

struct TaskCounts {
  uint64_t LinesRead = 0;         // complete lines consumed
  uint64_t BytesRead = 0;         // their bytes, as the file holds them
  uint64_t FileSwitches = 0;      // files taken up (each new-file notice)
  uint64_t ReadErrors = 0;        // polls whose listing or read of the followed file failed
  std::vector<uint64_t> Matches;  // by the task's keyword index; may be shorter than its list
  bool operator==(const TaskCounts&) const = default;
};

// Adds one match of keyword number k.
inline void countMatch(TaskCounts& c, int k) {
  if (k < 0) return;
  if (c.Matches.size() <= size_t(k)) c.Matches.resize(size_t(k) + 1, 0);
  c.Matches[size_t(k)]++;
}
