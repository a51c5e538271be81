// The service modes' keeping of every task's memory in the state file, the
// stop that ends the watch loops, and the systemd watchdog's decision.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tasks/tasks.h"
#include "watcher/state_file.h"
#include "watcher/watcher.h"

// What became of the state file at start-up.
enum class StateLoad { Resumed, Missing, Refused };

// The calls the state keeper writes and reads its file with: the system's
// by default, a made-up one in tests (a disk that fills up, a rename that
// fails). Each means what the function of platform.h it is named after
// means.
class StateFiles {
 public:
  StateFiles() = default;
  StateFiles(const StateFiles&) = default;
  StateFiles& operator=(const StateFiles&) = default;
  virtual ~StateFiles() = default;
  virtual platform::File open(std::string_view path, platform::OpenMode mode) = 0;
  virtual bool write(platform::File f, std::string_view data) = 0;
  virtual bool sync(platform::File f) = 0;
  virtual void close(platform::File& f) = 0;
  virtual bool rename(std::string_view from, std::string_view to) = 0;
  // The whole file; false when it cannot be read (missing: not there).
  virtual bool readAll(std::string_view path, std::string& out, bool& missing) = 0;
  // Why the last call of this thread that failed failed.
  virtual std::string lastError() = 0;
};
StateFiles& nativeStateFiles();

// Every task's memory as the state file keeps it. A poll hands its task's
// memory over and goes on; one writer (a thread of the keeper's own) adds
// what changed since its last write to the end of the file, at most once
// per gap, so that the cost of a poll's state is that poll's own change.
// Now and then, and at a stop, the whole state is written to a temporary
// file renamed over the old one, which drops the changes it holds.
class StateKeeper {
 public:
  // Told the outcome of every write: ok, or why it failed ("No space left
  // on device"). Called on the thread that wrote, while no other write can
  // start: it must not call flush or write.
  using WriteOutcome = std::function<void(bool ok, const std::string& error)>;

  StateKeeper(const std::vector<Task>& tasks, std::string path, StateFiles& files = nativeStateFiles());
  ~StateKeeper();
  StateKeeper(const StateKeeper&) = delete;
  StateKeeper& operator=(const StateKeeper&) = delete;

  // Set before the writer starts.
  void onWrite(WriteOutcome told);
  // Reads the file: each task found in it resumes; entries of other tasks
  // are dropped at the next write. A task takes the entry of its name,
  // pattern and keywords (the n-th such task the n-th such entry); a task
  // left without one then takes a remaining entry of its name and pattern
  // (its keywords changed, or a file of the first version), in order.
  // nowMs: a monotonic clock's.
  StateLoad load(int64_t nowMs);
  // What was wrong with the file when load refused it ("line 7: an unknown
  // line"); "" otherwise.
  const std::string& loadError() const { return LoadError; }
  // The memory task i resumes from, once.
  std::optional<TaskMemory> resume(size_t i);
  // Task i's memory after a poll at wallMs (ms since 1970) whose records
  // are written: kept for the next write when it changed. Without the
  // writer thread it is written at once.
  void polled(size_t i, const TaskMemory& m, int64_t wallMs);
  // Waits until the write that holds the memory task i handed over last has
  // ended (written, or failed), so that a task's next poll starts only
  // once its previous one is kept: a crash loses at most a task's last
  // poll. At once without the writer thread, and once stopping.
  void settle(size_t i);
  // Starts the writer thread, which writes at most once per gapMs (once a
  // second after a failure); false when the system refused the thread.
  bool startWriter(int64_t gapMs = 250);
  // Writes what changed since the last write (the whole state when one is
  // due); true when written or when nothing changed.
  bool flush();
  // The final write at a stop: the writer thread ends, and the whole state
  // is written; true when it was.
  bool write();
  // The writes that failed so far.
  uint64_t failedWrites() const { return Failed.load(); }
  // Task i's counters as the file read at load kept them (zeros when none),
  // and its last poll that could read (ms since 1970; 0 when none).
  TaskCounts counts(size_t i);
  int64_t lastPollMs(size_t i);
  // Task i's counters and last poll that could read, after a poll: kept with
  // its entry at the next write (a change of these alone writes nothing).
  void counted(size_t i, const TaskCounts& c, int64_t lastPollMs);

 private:
  bool flushAs(bool wholeAsked);
  bool writeWhole(const std::vector<SavedTask>& all, std::string& error);
  bool append(std::string_view change, std::string& error);
  void writerLoop(int64_t gapMs);

  StateFiles& Files;
  std::string Path;
  WriteOutcome Told;
  std::string LoadError;

  std::mutex Mu;  // all below but the writes themselves
  std::condition_variable Cv;
  std::vector<SavedTask> Saved;  // by task
  std::vector<std::optional<TaskMemory>> Resume;
  std::vector<size_t> Dirty;  // tasks changed since the last write, once each
  std::vector<bool> IsDirty;
  std::vector<uint64_t> Handed;  // by task: the change count when it last changed
  uint64_t Changes = 0;          // memories handed over that changed
  uint64_t Attempted = 0;        // Changes as the last write that ended took it
  bool WholeDue = true;          // the next write is a whole one (the first, after a failure)
  bool Stopping = false;
  bool Threaded = false;
  int64_t WholeBytes = 0;     // the last whole write's size
  int64_t AppendedBytes = 0;  // the changes added after it

  std::mutex WriteMu;  // one write at a time
  std::atomic<uint64_t> Failed{0};
  std::thread Writer;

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

// One round of what the service manager is told: the status line when it
// differs from last (which then takes it), and a watchdog ping when an
// interval is asked for (intervalMs > 0) and every worker polls. The status
// line is trouble while there is any (a file of the program's own that
// cannot be written), else the tasks' count.
void tellServiceManagerOnce(int64_t nowMs, int64_t intervalMs, const std::vector<Beat>& beats,
                            std::string& last, void (*notify)(std::string_view msg),
                            std::string_view trouble = {});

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
