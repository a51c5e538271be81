// The tail reader: complete lines appended to a file since an offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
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
  // The file Offset belongs to: the one read, or the one asked for when
  // nothing could be read.
  std::optional<platform::FileId> Id;
};

// Reads path from lastOffset, reports every complete line that holds a
// keyword (console line, then alert record), and returns the offset after
// the last complete line. An incomplete last line is left for a later poll.
// lastId is the file lastOffset was reached in (none for a file just taken
// up). The file is read from 0 instead when path now names another file
// (the old one was moved away and a new one made under its name: all of the
// new one was written since) or when it is shorter than lastOffset (cut
// short in place).
TailResult tailFile(const std::string& path, int64_t lastOffset,
                    const std::optional<platform::FileId>& lastId, const Task& t, TailState& st);
