// The watch loop of one task, and its single poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/pattern.h"
#include "tasks/tasks.h"
#include "watcher/followed.h"
#include "watcher/tail.h"

// The most recently modified of matches; "" when there is none. Among
// equally recent matches the first in expansion order wins; a match whose
// status cannot be read is passed over, and so is the program's own alert
// log, by whatever name the pattern reaches it: reading it would only feed
// on its own records.
std::string newestMatch(platform::FileSystem& fs, const std::vector<std::string>& matches);

// The newest match of pattern (newestMatch of its expansion).
std::string getLatestFile(std::string_view pattern);
std::string getLatestFile(const PathSyntax& ps, platform::FileSystem& fs, std::string_view pattern);

// A match as one poll saw it.
struct Seen {
  std::string Path;
  platform::FileStatus Status;
  bool operator==(const Seen&) const = default;
};

// What a task keeps from one poll to the next: plain data, nothing of one
// poll's own work in it.
struct TaskMemory {
  Followed File;
  // The matches of the previous poll, with their sizes, and whether that
  // expansion was complete. A file that was not among them appeared since:
  // all of it was written since the task's previous look; one that was is
  // read from the size it had then.
  std::vector<Seen> Previous;
  bool PreviousComplete = false;  // false before the first poll
  bool operator==(const TaskMemory&) const = default;
};

// A task's memory and its reader's keyword forms and buffers.
struct WatchState {
  TaskMemory Kept;
  TailState Tail;
};

WatchState makeWatchState(const Task& t);

// What one poll acts on besides its task and state: the path rules, the
// file system, the new-file notice and the history mark. The real ones by
// default; tests hand their own state to the two hooks through Ctx.
void realNotice(void* ctx, std::string_view path);
void realMark(void* ctx, std::string_view path);
struct PollOps {
  const PathSyntax* Syntax = &platform::nativeSyntax();
  platform::FileSystem* Fs = &platform::nativeFileSystem();
  void* Ctx = nullptr;
  void (*Notice)(void* ctx, std::string_view path) = realNotice;
  void (*Mark)(void* ctx, std::string_view path) = realMark;
};

// The directory a cleaned path lies in: "." for a bare name.
std::string parentDir(const PathSyntax& ps, std::string_view path);

// One poll of task t at nowMs (a monotonic clock's milliseconds): find the
// newest match, switch to it when it differs from the followed file, read
// what was appended. True when the task follows a file afterwards.
bool pollTask(const Task& t, WatchState& w, const PollOps& ops, int64_t nowMs);

// Follows the newest match of t's pattern for ever, reporting matching
// lines. Never returns.
[[noreturn]] void watchTask(const Task& t);
