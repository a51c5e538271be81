// brantle: watches application log files for keywords.
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "brantle_version.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "records/history.h"
#include "records/records.h"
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

// The start-up sequence, then the workers for ever; returns only when there
// is no task.
int run() {
  chooseLanguage(platform::getEnv("LANG"));
  printMessage("banner", {"brantle", BRANTLE_VERSION});
  ensureConfig();
  loadHistory();
  std::vector<Task> tasks = parseTasks();
  printVerbatim("start");
  // A service with nothing to do says so before it stops; a console
  // program simply ends.
  if (tasks.empty() && platform::serviceMode()) printVerbatim("notasks");

  startWorkers(tasks, WorkerStart{startWorker, platform::sleepMs});
  platform::reportRunning();
  wgWait(wg);
  return 0;
}

}  // namespace

int main() {
  platform::setupProcess();
  // Told to stop (a service): a record being written is finished first.
  return platform::runProgram(run, holdRecords);
}
