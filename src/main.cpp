// brantle: watches application log files for keywords.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "brantle_version.h"
#include "messages/access_events.h"
#include "messages/match_events.h"
#include "messages/messages.h"
#include "metrics/board.h"
#include "metrics/exposition.h"
#include "metrics/metrics_file.h"
#include "platform/platform.h"
#include "records/alerts.h"
#include "records/history.h"
#include "records/records.h"
#include "records/write_health.h"
#include "tasks/tasks.h"
#include "watcher/state_file.h"
#include "watcher/tail.h"
#include "watcher/watcher.h"
#include "workers/keeper.h"
#include "workers/workers.h"

namespace {

// Counts started workers that have not finished.
struct WaitGroup {
  std::mutex Mu;
  std::condition_variable Cv;
  int Count = 0;
};

void wgAdd(WaitGroup& wg) {
  std::lock_guard<std::mutex> lock(wg.Mu);
  wg.Count++;
}

void wgDone(WaitGroup& wg) {
  std::lock_guard<std::mutex> lock(wg.Mu);
  if (--wg.Count == 0) wg.Cv.notify_all();
}

void wgWait(WaitGroup& wg) {
  std::unique_lock<std::mutex> lock(wg.Mu);
  wg.Cv.wait(lock, [&] { return wg.Count == 0; });
}

WaitGroup wg;

// The service modes: every task's memory kept in the state file, the stop,
// and each worker's last sign of life. Made before the first worker.
struct Service {
  explicit Service(const std::vector<Task>& tasks) : Keeper(tasks, stateFile), Beats(tasks.size()) {}
  StateKeeper Keeper;
  Stopper Stop;
  std::vector<Beat> Beats;
};
Service* service = nullptr;

// The metrics file: the directory named for it, the run's figures, and
// the one writer of the file (the main loop, and the stop once).
struct Metrics {
  Metrics(std::string dir, const std::vector<Task>& tasks, int64_t startMs)
      : Dir(std::move(dir)), Board(tasks, BRANTLE_VERSION, startMs) {}
  std::string Dir;
  MetricsBoard Board;
  MetricsWriteHealth Health;  // under WriteMu
  std::mutex WriteMu;
  bool Stopped = false;  // the stop's write was the last
};
Metrics* metrics = nullptr;       // none when no directory is named
int64_t startedMs = 0;            // when the program started (ms since 1970)
const Task* firstTask = nullptr;  // the task list startWorkers is handed: a task's index is its place there

// Where the metrics file goes: the Windows service's installer setting
// (METRICSDIR), else BRANTLE_METRICS_DIR from the environment; "" for none.
std::string metricsDir() {
  std::string dir = platform::eventLogService() ? platform::serviceText("MetricsDir") : std::string();
  return dir.empty() ? platform::getEnv("BRANTLE_METRICS_DIR") : dir;
}

// The figures of the record files and of the state file's writes.
WriterFigures writerFigures() {
  WriteFigures f = writeFigures();
  WriterFigures w;
  auto add = [&](const char* file, const FileWriteFigures& g) {
    w.Records.push_back({file, uint64_t(g.FailedWrites), uint64_t(g.LinesWaiting)});
  };
  add(alertFile, f.Alerts);
  add("history.dat", f.History);
  add(stateFile, f.State);
  w.StateWriteFailures = service ? service->Keeper.failedWrites() : 0;
  return w;
}

// Writes the metrics file when it is due (always when force); last: the
// stop's write, after which none follows.
void writeMetrics(bool force, bool last = false) {
  if (!metrics) return;
  std::lock_guard<std::mutex> lock(metrics->WriteMu);
  if (metrics->Stopped) return;
  metrics->Stopped = last;
  WriterFigures w = writerFigures();
  if (!force && !metrics->Board.due(w)) return;
  // A file that cannot be written now (a collector holding it open on
  // Windows, a directory not made yet) is tried again a second later.
  Status s = writeMetricsFile(metrics->Dir, exposition(metrics->Board.take(w)));
  if (!s.ok()) metrics->Board.unwritten();
  noteMetricsWrite(metrics->Health, metrics->Dir, s, serviceRecordRules());
}

// One task's keeper in a service mode.
class TaskKeeper final : public Keeper {
 public:
  explicit TaskKeeper(size_t i) : I(i) { service->Beats[i].LastPollMs = platform::monotonicMs(); }
  std::optional<TaskMemory> resume() override { return service->Keeper.resume(I); }
  TaskCounts resumeCounts() override {
    Counts = service->Keeper.counts(I);
    // A task that never read counts from the first start it had, not from
    // each restart's.
    LastPollMs = service->Keeper.lastPollMs(I);
    if (LastPollMs == 0) LastPollMs = startedMs;
    return Counts;
  }
  // A poll that could not list or open what the pattern names does not
  // count as finished: a task on an unreadable or dead share stalls, and
  // stays stalled across the restarts the watchdog makes.
  void counted(const TaskCounts& c) override {
    if (c.ReadErrors == Counts.ReadErrors) LastPollMs = wallMs();
    Counts = c;
    service->Keeper.counted(I, c, LastPollMs);
  }
  void polled(const TaskMemory& m, bool following) override {
    service->Keeper.polled(I, m, wallMs());
    if (metrics) metrics->Board.polled(I, Counts, following, LastPollMs);
    Beat& b = service->Beats[I];
    b.Following = following;
    b.PauseMs = following ? pollMs : noFilePollMs;
    b.LastPollMs = platform::monotonicMs();
  }
  // The next poll starts once this one's state is kept.
  bool pause(int64_t ms) override {
    if (!service->Stop.pause(ms)) return false;
    service->Keeper.settle(I);
    return true;
  }

 private:
  size_t I;
  TaskCounts Counts;
  int64_t LastPollMs = 0;
};

// A console task's keeper when a metrics file was asked for: it resumes
// nothing and keeps nothing, only hands its figures to the file.
class ConsoleKeeper final : public Keeper {
 public:
  explicit ConsoleKeeper(size_t i) : I(i) {}
  std::optional<TaskMemory> resume() override { return std::nullopt; }
  void counted(const TaskCounts& c) override {
    if (c.ReadErrors == Counts.ReadErrors) LastPollMs = wallMs();
    Counts = c;
  }
  void polled(const TaskMemory&, bool following) override {
    if (LastPollMs > 0) metrics->Board.polled(I, Counts, following, LastPollMs);
  }
  bool pause(int64_t ms) override {
    platform::sleepMs(ms);
    return true;
  }

 private:
  size_t I;
  TaskCounts Counts;
  int64_t LastPollMs = 0;
};

// A detached thread running f; the system's refusal as a failure.
Status startThread(void (*f)()) {
  try {
    std::thread(f).detach();
    return okStatus();
  } catch (const std::system_error& e) {
    return failedStatus(e.what());
  }
}

// std::thread reports a thread the system refused (a process or address-
// space limit) by throwing; here it becomes a refusal that startWorkers
// tries again later, instead of ending every task with the program.
bool startWorker(const Task& t) {
  wgAdd(wg);
  size_t index = size_t(&t - firstTask);
  try {
    std::thread([copy = t, index] {
      setWorkerTask(copy.Name);
      if (service) {
        TaskKeeper k(index);
        watchTask(copy, k);
      } else if (metrics) {
        ConsoleKeeper k(index);
        watchTask(copy, k);
      } else {
        watchTask(copy);  // for the life of the process
      }
      wgDone(wg);
    }).detach();
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  wgDone(wg);
  return false;
}

// Under systemd: the status line, sent when it changes. While a file of the
// program's own cannot be written, that is what it says ("alerts.log
// cannot be written: No space left on device, 18 lines waiting"); it is
// sent at once when that changes, from the worker that found out.
// intervalMs > 0: a watchdog ping too, when every worker polls.
void tellOnce(int64_t intervalMs) {
  static std::mutex mu;
  static std::string last;
  std::string trouble = writeTrouble();
  std::lock_guard<std::mutex> lock(mu);
  tellServiceManagerOnce(platform::monotonicMs(), intervalMs, service->Beats, last,
                         platform::notifyServiceManager, trouble);
}

void sendStatus() { tellOnce(0); }

// The state keeper's word on each write of the state file.
void stateWritten(bool ok, const std::string& error) {
  noteWrite(WrittenFile::State, ok ? okStatus() : failedStatus(error));
}

// Under systemd: the status line, and the watchdog's pings while every
// worker polls.
void tellServiceManager() {
  int64_t interval = platform::watchdogIntervalMs();
  int64_t period = interval > 0 ? interval / 2 : 10000;
  do {
    tellOnce(interval);
  } while (service->Stop.pause(period));
}

// The start-up sequence, then the workers for ever. A console program
// returns only when there is no task; a service never returns (it ends when
// the service control manager stops it).
int run() {
  startedMs = wallMs();
  chooseLanguage(platform::getEnv("LANG"));
  printMessage("banner", {"brantle", BRANTLE_VERSION});
  // A service's default watches nothing: an example pattern could name a
  // folder that any user may create (C:\u01\app), whose files the service
  // would then report.
  ensureConfig(platform::serviceMode() ? "serviceconfig" : "config");
  // The Windows service's alerts.log rolls over at the size the installer
  // set (ALERTSMAX, 64 MiB by default), keeping ALERTSKEEP (5) older files;
  // under systemd logrotate rotates it.
  if (platform::eventLogService())
    setAlertRollOver(platform::serviceSetting("AlertsMax", int64_t(64) << 20),
                     int(std::min<int64_t>(platform::serviceSetting("AlertsKeep", 5), 999)));
  loadHistory();
  // A Windows service runs no task of a file that an account it does not
  // trust could have written; it says why.
  bool trusted = taskFileTrusted();
  std::vector<Task> tasks = trusted ? parseTasks() : std::vector<Task>{};
  firstTask = tasks.data();
  // Rotated logs are kept open between polls (POSIX) with half of what
  // the process may open: the other half is for the reads and the
  // program's own files.
  setHeldFilesMax(platform::openFileLimit() / 2);
  printVerbatim("start");
  // A metrics file, when a directory is named for it: in a console too,
  // counting from 0 at each start. A service without a task writes one
  // too (it runs, idle); a console without one ends at once.
  if (std::string dir = metricsDir(); !dir.empty() && (platform::serviceMode() || !tasks.empty()))
    metrics = new Metrics(std::move(dir), tasks, startedMs);  // for the life of the process
  if (!platform::serviceMode()) {
    if (metrics) writeMetrics(true);
    startWorkers(tasks, WorkerStart{startWorker, platform::sleepMs});
    // Console workers never end while there is a task.
    while (metrics) {
      platform::sleepMs(1000);
      writeMetrics(false);
    }
    wgWait(wg);
    return 0;
  }
  // A service runs until it is told to stop, also with no task: one that
  // ended would fail the installer that starts it (and an upgrade with it),
  // and an administrator who commented every task out pauses the watching,
  // not the service. It says once what to do.
  if (tasks.empty() && trusted) printVerbatim("notasks");
  writeMissingSettings();
  // A task that may not list or open what its pattern names says so once.
  platform::setAccessHook(writeAccessEvent);
  // A record that cannot be written is read again, and the failure said.
  useServiceRecordRules(true);
  // Each task resumes where the run before stopped.
  service = new Service(tasks);  // for the life of the process
  service->Keeper.onWrite(stateWritten);
  onWriteTrouble(sendStatus);
  switch (service->Keeper.load(platform::monotonicMs())) {
    case StateLoad::Resumed: break;
    case StateLoad::Missing: printVerbatim("nostate"); break;
    case StateLoad::Refused: printVerbatim("badstate"); break;
  }
  // The counters go on from where the run before left them: the first
  // file already shows them, so no series ever seems to start again.
  if (metrics) {
    for (size_t i = 0; i < tasks.size(); i++)
      metrics->Board.resumed(i, service->Keeper.counts(i), service->Keeper.lastPollMs(i));
    writeMetrics(true);
  }
  // Without a thread of its own the keeper writes at each poll.
  (void)service->Keeper.startWriter();
  startWorkers(tasks, WorkerStart{startWorker, platform::sleepMs});
  platform::reportRunning();
  // Without this thread systemd hears neither the status nor the
  // watchdog's pings: a refusal is said once and tried again every second.
  bool telling = false;
  for (bool said = false;; platform::sleepMs(1000)) {
    if (!telling) {
      Status s = startThread(tellServiceManager);
      telling = s.ok();
      if (!telling && !said) printMessage("managerthread", {s.Error});
      said = said || !telling;
    }
    writeEndedWindows(matchEventLog());
    writeMetrics(false);
  }
}

// Told to stop (a service): the workers end after the poll under way (a
// few seconds at most are waited for), a record or history line being
// written is finished and no other is started, and every task's memory is
// kept in the state file. False when that state, or a history line, could
// not be written: the stop is then a failure (the exit status says so).
bool quiesce() {
  if (service) {
    service->Stop.stop();
    for (int waited = 0; waited < 5000; waited += 50) {
      std::unique_lock<std::mutex> lock(wg.Mu);
      if (wg.Cv.wait_for(lock, std::chrono::milliseconds(50), [] { return wg.Count == 0; })) break;
    }
  }
  writePendingCounts(matchEventLog());
  bool recorded = holdRecords();
  bool kept = !service || service->Keeper.write();
  writeMetrics(true, true);
  return recorded && kept;
}

}  // namespace

int main() {
  platform::setupProcess();
  return platform::runProgram(run, quiesce);
}
