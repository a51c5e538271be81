// brantle: watches application log files for keywords.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "brantle_version.h"
#include "messages/access_events.h"
#include "messages/match_events.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "records/alerts.h"
#include "records/history.h"
#include "tasks/tasks.h"
#include "watcher/watcher.h"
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

// std::thread reports a thread the system refused (a process or address-
// space limit) by throwing; here it becomes a refusal that startWorkers
// tries again later, instead of ending every task with the program.
bool startWorker(const Task& t) {
  wgAdd(wg);
  try {
    std::thread([copy = t] {
      setWorkerTask(copy.Name);
      watchTask(copy);
      wgDone(wg);  // not reached: the watch loop runs for the life of the process
    }).detach();
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  wgDone(wg);
  return false;
}

// The start-up sequence, then the workers for ever. A console program
// returns only when there is no task; a service never returns (it ends when
// the service control manager stops it).
int run() {
  chooseLanguage(platform::getEnv("LANG"));
  printMessage("banner", {"brantle", BRANTLE_VERSION});
  // A service's default watches nothing: an example pattern could name a
  // folder that any user may create (C:\u01\app), whose files the service
  // would then report.
  ensureConfig(platform::serviceMode() ? "serviceconfig" : "config");
  // A service's alerts.log rolls over at the size the installer set
  // (ALERTSMAX, 64 MiB by default), keeping ALERTSKEEP (5) older files.
  if (platform::serviceMode())
    setAlertRollOver(platform::serviceSetting("AlertsMax", int64_t(64) << 20),
                     int(std::min<int64_t>(platform::serviceSetting("AlertsKeep", 5), 999)));
  loadHistory();
  std::vector<Task> tasks = parseTasks();
  printVerbatim("start");
  if (!platform::serviceMode()) {
    startWorkers(tasks, WorkerStart{startWorker, platform::sleepMs});
    wgWait(wg);
    return 0;
  }
  // A service runs until it is told to stop, also with no task: one that
  // ended would fail the installer that starts it (and an upgrade with it),
  // and an administrator who commented every task out pauses the watching,
  // not the service. It says once what to do.
  if (tasks.empty()) printVerbatim("notasks");
  // A task that may not list or open what its pattern names says so once.
  platform::setAccessHook(writeAccessEvent);
  startWorkers(tasks, WorkerStart{startWorker, platform::sleepMs});
  platform::reportRunning();
  for (;;) {
    platform::sleepMs(1000);
    writeEndedWindows();
  }
}

// Told to stop (a service): a record or history line being written is
// finished and no other is started.
void quiesce() {
  holdAlerts();
  holdHistory();
}

}  // namespace

int main() {
  platform::setupProcess();
  return platform::runProgram(run, quiesce);
}
