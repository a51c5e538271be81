// The tail reader: complete lines appended to a file since an offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/tasks.h"
#include "watcher/keywords.h"
#include "watcher/line_buffer.h"
#include "watcher/report.h"

// What a task's reader keeps between polls: its keyword forms and buffers
// that are reused rather than allocated per poll or per line. No file data
// is carried from one poll to the next.
struct TailState {
  KeywordSet Keys;
  // What is done with a matching line (the line untrimmed, the number of
  // the keyword found); tests put their own here, with ReportCtx.
  void (*Report)(void* ctx, const Task& t, std::string_view line, int keyword) = reportMatch;
  void* ReportCtx = nullptr;
  std::vector<char> Block;  // the 4 KiB read buffer
  LineBuffer Pending;       // a line that crosses the end of the block
};

TailState makeTailState(const Task& t);

struct TailResult {
  int64_t Offset;  // the end of the last complete line read
  bool Opened;     // false when the file could not be opened (or sized)
};

// Reads path from lastOffset (from 0 when the file is now shorter), reports
// every complete line that holds a keyword (console line, then alert
// record), and returns the offset after the last complete line. An
// incomplete last line is left for a later poll.
TailResult tailFile(const std::string& path, int64_t lastOffset, const Task& t, TailState& st);
