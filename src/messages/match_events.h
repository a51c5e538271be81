// What a Windows service writes to the Application log for a match. Every
// user may read that log, so a match event names the task, the keyword and
// the file, never the line (alerts.log, readable by administrators and the
// service only, holds it); and a noisy task must not push other programs'
// events out of the log: one match event per task per minute, then one
// event that counts the matches left out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

// How long after a task's match event its further matches are only counted.
inline constexpr int64_t matchWindowMs = 60000;

// The tasks whose match event was written less than a window ago, each with
// the time of that event and the matches counted since.
struct MatchLimit {
  struct Window {
    int64_t StartMs = 0;
    int64_t LeftOut = 0;
  };
  std::map<std::string, Window, std::less<>> Open;
};

// The tasks whose window ended with matches left out, and how many.
using LeftOutCounts = std::vector<std::pair<std::string, int64_t>>;

// Closes the windows that have ended by nowMs; appends each one that had
// matches left out to ended.
void endWindows(MatchLimit& limit, int64_t nowMs, LeftOutCounts& ended);
// Closes every window, ended or not (the service stops); appends each one
// that had matches left out to ended.
void endAllWindows(MatchLimit& limit, LeftOutCounts& ended);
// Whether a match of task at nowMs gets its event; if not, it is counted.
// The windows that have ended by then are closed first, as by endWindows.
bool admitMatch(MatchLimit& limit, std::string_view task, int64_t nowMs, LeftOutCounts& ended);

// A service's match events: their limit, the clock it reads and where the
// events go. The process has one (matchEventLog), shared by every task's
// worker and the main thread; a test makes its own with a made-up clock and
// keeps what is written.
struct MatchEventLog {
  int64_t (*NowMs)() = platform::monotonicMs;
  void (*Write)(platform::MessageKind, const std::string_view*, size_t) = platform::writeMessageParts;
  std::mutex Mu;  // the limit's
  MatchLimit Limit;
};
MatchEventLog& matchEventLog();

// In service mode, in place of the console's match line: the match event if
// the task's window lets it through, and the counts of windows that ended,
// whether or not it does. file is the file the task follows.
void writeMatchEvent(MatchEventLog& log, std::string_view task, std::string_view keyword,
                     std::string_view file);
// Writes the count events of the windows that have ended. The service's
// main thread calls it every second.
void writeEndedWindows(MatchEventLog& log);
// Writes the count events of every window, ended or not: called when the
// service stops, so that a count is not lost with the process.
void writePendingCounts(MatchEventLog& log);
