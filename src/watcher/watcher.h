// The watch loop of one task, and its single poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/pattern.h"
#include "tasks/tasks.h"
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
};

// A file the task has left (renamed away at a rotation, or left for a newer
// match), still read on at every poll: a daemon goes on writing to its old
// log until it reopens it, and logrotate makes the new one before it tells
// the daemon. It is known by its identity, where it was last seen and the
// bytes before its offset; no file is held open. It is dropped once it has
// not grown for leftQuietMs, or when it is gone or no longer holds those
// bytes.
struct LeftFile {
  platform::FileId Id;
  std::string Path;  // where it was last read ("" when not known)
  std::string Dir;   // where it is looked for by identity when not there
  int64_t Offset = 0;
  Fingerprint Fp;
  int64_t Size = 0;      // its size at the last read
  int64_t GrewAtMs = 0;  // when it last grew, or was left
};

// How long a file left is read on after it last grew: longer than a daemon
// takes to reopen its log after logrotate's signal (milliseconds, seconds
// on a loaded machine).
constexpr int64_t leftQuietMs = 5000;
// How many files left are read on at once; a further one drops the oldest.
constexpr size_t leftKept = 8;

// What a task carries from one poll to the next.
struct WatchState {
  std::string CurrentFile;  // "" until the task first finds a file
  int64_t Offset = 0;       // how far the followed file has been consumed
  // The followed file, as the system identifies it; none until the first
  // read after a take-up. A task follows this file, not its name: renamed,
  // it keeps its offset; renamed away, it is read to its end where it went.
  std::optional<platform::FileId> ReadId;
  Fingerprint Fp;  // the bytes before Offset, to know the file found again
  // The matches of the previous poll, with their sizes, and whether that
  // expansion was complete. A file that was not among them appeared since:
  // all of it was written since the task's previous look; one that was is
  // read from the size it had then.
  std::vector<Seen> Previous;
  bool PreviousComplete = false;  // false before the first poll
  // The files of the poll under way read apart from the followed one (a
  // copy, a file that appeared in between), so that none is read twice.
  std::vector<std::string> Drained;
  // The files followed before, newest last, a few: never taken for a file
  // that appeared since the previous poll.
  std::vector<platform::FileId> Retired;
  // The files left that are still read on, oldest first.
  std::vector<LeftFile> Left;
  TailState Tail;
};

WatchState makeWatchState(const Task& t);

// What one poll acts on besides its task and state: the path rules, the
// file system, the new-file notice, the history mark and a monotonic clock
// in milliseconds. The real ones by default; tests hand their own state to
// the hooks through Ctx.
void realNotice(void* ctx, std::string_view path);
void realMark(void* ctx, std::string_view path);
int64_t realNowMs(void* ctx);
struct PollOps {
  const PathSyntax* Syntax = &platform::nativeSyntax();
  platform::FileSystem* Fs = &platform::nativeFileSystem();
  void* Ctx = nullptr;
  void (*Notice)(void* ctx, std::string_view path) = realNotice;
  void (*Mark)(void* ctx, std::string_view path) = realMark;
  int64_t (*NowMs)(void* ctx) = realNowMs;
};

// The directory a cleaned path lies in: "." for a bare name.
std::string parentDir(const PathSyntax& ps, std::string_view path);

// One poll of task t: find the newest match, switch to it when it differs
// from the followed file, read what was appended. True when the task
// follows a file afterwards.
bool pollTask(const Task& t, WatchState& w, const PollOps& ops);

// Follows the newest match of t's pattern for ever, reporting matching
// lines. Never returns.
[[noreturn]] void watchTask(const Task& t);
