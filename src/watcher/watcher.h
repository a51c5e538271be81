// The watch loop of one task, and its single poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counts.h"
#include "patterns/pattern.h"
#include "tasks/tasks.h"
#include "watcher/followed.h"
#include "watcher/report.h"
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

// What one poll acts on besides its task and memory: the path rules, the
// file system, and where its findings go. The real ones by default.
struct PollOps {
  const PathSyntax* Syntax = &platform::nativeSyntax();
  platform::FileSystem* Fs = &platform::nativeFileSystem();
  WatchSink* Sink = &recordsSink();
};

// The directory a cleaned path lies in: "." for a bare name.
std::string parentDir(const PathSyntax& ps, std::string_view path);

// One task's watch: its memory and its reader.
class Watch {
 public:
  Watch(const Task& t, const PollOps& ops);
  // One poll at nowMs (a monotonic clock's milliseconds): find the newest
  // match, switch to it when it differs from the followed file, read what
  // was appended. True when the task follows a file afterwards.
  bool poll(int64_t nowMs);
  // The pause before the next poll, following telling what the last one
  // returned: pollMs, noFilePollMs when there is no file, and leftPollMs
  // while a file left has grown or was left, or the followed file was
  // renamed or replaced, lately (leftBusyMs): its writer
  // may add its last lines just before it reopens its own log, and a
  // compressor may delete the rotated one soon after.
  int64_t pauseMs(bool following) const;

  TaskMemory Kept;
  // What the task's polls counted, for the metrics file.
  TaskCounts Counts;

 private:
  // Hands the findings on to the sink given, counting matches and files
  // taken up.
  class CountingSink final : public WatchSink {
   public:
    CountingSink(WatchSink& to, TaskCounts& c) : To(to), C(c) {}
    bool report(const Task& t, std::string_view line, int keyword) override;
    void notice(std::string_view path) override;
    void mark(std::string_view path) override;
    void pollEnded(const Task& t, int64_t waiting) override;

   private:
    WatchSink& To;
    TaskCounts& C;
  };

  const Task& T;
  int64_t LastPollMs = 0;
  int64_t RotatedAtMs = INT64_MIN / 2;     // the last poll that found the followed file rotated
  std::vector<platform::FileId> KeepOpen;  // reused by every poll: the files whose handles stay open
  CountingSink Counting;
  PollOps Ops;
  TailReader Reader;
};

// What the service modes add to a task's watch loop: the memory it resumes
// from, where it keeps its memory after each poll, and the pause between
// polls, which ends early when the program stops.
class Keeper {
 public:
  Keeper() = default;
  Keeper(const Keeper&) = default;
  Keeper& operator=(const Keeper&) = default;
  virtual ~Keeper() = default;
  // The memory kept by the run before, if any; asked once, before the first
  // poll.
  virtual std::optional<TaskMemory> resume() = 0;
  // After every poll (its records written): the memory it left, and whether
  // the task follows a file.
  virtual void polled(const TaskMemory& m, bool following) = 0;
  // The counters the run before left (zeros when none), asked once before
  // the first poll; and after every poll, before polled, the counters as
  // they stand.
  virtual TaskCounts resumeCounts() { return {}; }
  virtual void counted(const TaskCounts&) {}
  // Pauses ms; false, at once, when the program is stopping.
  virtual bool pause(int64_t ms) = 0;
};

// Follows the newest match of t's pattern for ever, reporting matching
// lines. Never returns.
[[noreturn]] void watchTask(const Task& t);
// The same, resuming from and keeping its memory with k; returns when the
// program stops. A task resumed prints the notice of the file it follows,
// as at every start; its first poll is the one after the kept one.
void watchTask(const Task& t, Keeper& k);
