// The run's figures as the workers leave them after each poll, and when
// the metrics file is due to be written again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/exposition.h"
#include "tasks/tasks.h"

// A poll time alone makes a write due once the file's value is this far
// behind: a quiet host does not rewrite the file at every poll, and a
// task's stall is still told within seconds of this.
constexpr int64_t pollTimeRefreshMs = 10000;

// The figures that come from the writers of the record files and of the
// state file rather than from the tasks.
struct WriterFigures {
  std::vector<RecordFileFigures> Records;
  uint64_t StateWriteFailures = 0;
  bool operator==(const WriterFigures&) const = default;
};

class MetricsBoard {
 public:
  MetricsBoard(const std::vector<Task>& tasks, std::string version, int64_t startMs);
  // Task i's counters and last poll that could read (0: none) as the run
  // before left them; before its first poll.
  void resumed(size_t i, const TaskCounts& c, int64_t lastPollMs);
  // Task i after a poll; lastPollMs (ms since 1970) the end of its last poll
  // that could read what its pattern names.
  void polled(size_t i, const TaskCounts& c, bool following, int64_t lastPollMs);
  // Whether the file is due: a counter, a task's following or one of w
  // changed since the last write, or a poll time moved pollTimeRefreshMs
  // past the one written.
  bool due(const WriterFigures& w);
  // The figures as they stand, with w; taken as written.
  Figures take(const WriterFigures& w);
  // The file taken last could not be written: due again at once.
  void unwritten();

 private:
  std::mutex Mu;
  Figures Now;
  bool Changed = true;  // the first write is due at once
  std::vector<int64_t> WrittenPollMs;
  WriterFigures WrittenWriters;
};
