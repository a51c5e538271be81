// Where a task's findings go: a matching line, a file taken up, a file
// left. The real sink prints and records them; tests keep their own list.
#pragma once

#include <cstdint>
#include <string_view>

#include "tasks/tasks.h"

class WatchSink {
 public:
  WatchSink() = default;
  WatchSink(const WatchSink&) = default;
  WatchSink& operator=(const WatchSink&) = default;
  virtual ~WatchSink() = default;

  // A line (untrimmed, without its line feed) that holds t's keyword
  // number keyword. False when its record could not be written and the
  // line must be read again: the reader stops before it.
  virtual bool report(const Task& t, std::string_view line, int keyword) = 0;
  // The task took up path: the new-file notice.
  virtual void notice(std::string_view path) = 0;
  // The task left path: the history mark.
  virtual void mark(std::string_view path) = 0;
  // A poll of t ended with waiting matching lines read but not reported
  // (a record that could not be written, and the ones after it).
  virtual void pollEnded(const Task& t, int64_t waiting) {
    (void)t;
    (void)waiting;
  }
};

// The console and the records: a match is printed on the console, then
// appended to the alert log (the line trimmed); a notice is printed; a mark
// goes to the history. Under the service modes' rules a match is appended
// first and printed only once its record is written: a line read again
// after a failed write is printed once, when it is recorded.
WatchSink& recordsSink();
