/*
 * Runs startWorkers against fakes that record each start and pause instead of making threads or
 * sleeping, then compares the record with the expected one. WorkerStart takes plain function
 * pointers, which cannot carry captures, so the fakes share their state through globals that each
 * case resets before its run.
 */
#include "workers/workers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A system that refuses the start attempts whose numbers (from 0) are listed.
std::vector<int> refused;
int attempts = 0;
std::vector<std::string> started;  // task names, in start order
std::vector<std::string> log;      // starts and pauses as they happened

bool fakeStart(const Task& t) {
  // A refused attempt uses up a number too, so the retry gets the next one: with {1, 3} refused, b
  // fails as attempt 1 and starts as 2, then c fails as 3 and starts as 4.
  int n = attempts++;
  for (int r : refused)
    if (r == n) {
      log.push_back("refused " + t.Name);
      return false;
    }
  started.push_back(t.Name);
  log.push_back("start " + t.Name);
  return true;
}

void fakePause(int64_t ms) { log.push_back("pause " + std::to_string(ms)); }

TEST(StartWorkers, RefusedStartsAreRetriedAtEachPollIntervalInTaskOrder) {
  struct Case {
    const char* What;
    int Tasks;
    std::vector<int> Refused;
    // The pauses are spelled out as 2000, so changing retryMs means changing these texts.
    std::vector<std::string> Log;
  } cases[] = {
      {"no task", 0, {}, {}},
      {"every thread made", 3, {}, {"start a", "start b", "start c"}},
      {"the third refused once", 3, {2}, {"start a", "start b", "refused c", "pause 2000", "start c"}},
      {"the first refused for three rounds, while nothing runs",
       2,
       {0, 1, 2},
       {"refused a", "pause 2000", "refused a", "pause 2000", "refused a", "pause 2000", "start a",
        "start b"}},
      {"refused again after one more start",
       4,
       {1, 3},
       {"start a", "refused b", "pause 2000", "start b", "refused c", "pause 2000", "start c", "start d"}},
  };
  for (const Case& c : cases) {
    std::vector<Task> tasks;
    tasks.reserve(size_t(c.Tasks));
    for (int i = 0; i < c.Tasks; i++) tasks.push_back(Task{std::string(1, char('a' + i)), "*", {"k"}});
    refused = c.Refused;
    attempts = 0;
    started.clear();
    log.clear();
    startWorkers(tasks, WorkerStart{fakeStart, fakePause});
    EXPECT_EQ(log, c.Log) << c.What;
    std::vector<std::string> all;
    all.reserve(tasks.size());
    for (const Task& t : tasks) all.push_back(t.Name);
    EXPECT_EQ(started, all) << c.What << ": every task started once, in task order";
  }
}

}  // namespace
