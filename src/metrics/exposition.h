// The figures a fleet's monitoring reads, in Prometheus' text exposition
// format (version 0.0.4), as node_exporter's and windows_exporter's text-file
// collectors take it: one HELP and one TYPE line before each family, one
// line a series, no timestamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counts.h"

// One task as the file shows it. Its series carry the label task (the name
// as written); the second and later tasks of a name already used carry
// task_index too (2, 3, ...), so that no two tasks share a series.
struct TaskFigures {
  std::string Name;
  int Index = 1;                      // among the tasks of this name, in file order
  std::vector<std::string> Keywords;  // as written in the task file
  TaskCounts Counts;
  // The end of its last poll that could list and open what its pattern
  // names (ms since 1970); the run before's, else the start, before one.
  int64_t LastPollMs = 0;
  bool Following = false;
};

// One record file: writes that failed, and lines whose record is waiting
// to be written.
struct RecordFileFigures {
  std::string File;
  uint64_t FailedWrites = 0;
  uint64_t LinesWaiting = 0;
  bool operator==(const RecordFileFigures&) const = default;
};

struct Figures {
  std::string Version;
  int64_t StartMs = 0;  // ms since 1970
  std::vector<TaskFigures> Tasks;
  std::vector<RecordFileFigures> Records;
  uint64_t StateWriteFailures = 0;
};

// A label value as the format wants it: backslash, double quote and line
// feed escaped as \\, \" and \n; every other byte as it is.
std::string escapeLabel(std::string_view value);

// The whole file. A task's match series are declared for each distinct
// non-empty keyword of its list, at 0 before its first match, so that an
// increase counts from the first match on.
std::string exposition(const Figures& f);
