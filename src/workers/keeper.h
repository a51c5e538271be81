// The service modes' keeping of every task's memory in the state file, the
// stop that ends the watch loops, and the systemd watchdog's decision.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tasks/tasks.h"
#include "watcher/state_file.h"
#include "watcher/watcher.h"

// What became of the state file at start-up.
enum class StateLoad { Resumed, Missing, Refused };

// Every task's memory as the state file keeps it. One writer at a time:
// each poll that changed what its task keeps writes the whole file again,
// to a temporary file renamed over the old one.
class StateKeeper {
 public:
  StateKeeper(const std::vector<Task>& tasks, std::string path);
  // Reads the file: each task found in it (by name and pattern, the n-th
  // such task taking the n-th such entry) resumes; entries of other tasks
  // are dropped at the next write. nowMs: a monotonic clock's.
  StateLoad load(int64_t nowMs);
  // The memory task i resumes from, once.
  std::optional<TaskMemory> resume(size_t i);
  // Task i's memory after a poll at wallMs (ms since 1970): the file is
  // written again when it changed.
  void polled(size_t i, const TaskMemory& m, int64_t wallMs);
  // Writes the file as it stands.
  void write();
  // Task i's counters as the file read at load kept them (zeros when none),
  // and its last poll that could read (ms since 1970; 0 when none).
  TaskCounts counts(size_t i);
  int64_t lastPollMs(size_t i);
  // Task i's counters and last poll that could read, after a poll: kept with
  // its entry at the next write (a change of these alone writes nothing).
  void counted(size_t i, const TaskCounts& c, int64_t lastPollMs);

 private:
  bool writeLocked();

  std::mutex Mu;
  std::string Path;
  std::vector<SavedTask> Saved;  // by task
  std::vector<std::optional<TaskMemory>> Resume;
  std::vector<std::vector<std::string>> Keywords;  // by task
  std::vector<TaskCounts> Counted;                 // by task, as last told
  std::vector<int64_t> CountedPollMs;              // by task, as last told
};

// A worker's last sign of life, for the watchdog.
struct Beat {
  std::atomic<int64_t> LastPollMs{0};  // when its last poll ended (monotonic)
  std::atomic<int64_t> PauseMs{noFilePollMs};
  std::atomic<bool> Following{false};
};

// Whether every worker has finished a poll recently enough to tell systemd
// all is well: within the longer of half the watchdog interval and its own
// pause plus 3 s. A worker stuck in a system call (a dead network share)
// stops the pings, and systemd restarts the service.
bool workersAlive(int64_t nowMs, int64_t intervalMs, const std::vector<Beat>& beats);

// The systemd status line: "3 tasks, following 2 files".
std::string statusLine(const std::vector<Beat>& beats);

// The stop the service modes ask for: pauses end early, and the workers
// return after their poll under way.
class Stopper {
 public:
  // Pauses ms; false, at once, once stop() was called.
  bool pause(int64_t ms);
  void stop();
  bool stopping();

 private:
  std::mutex Mu;
  std::condition_variable Cv;
  bool Stopping = false;
};

// The wall clock's milliseconds since 1970.
int64_t wallMs();
