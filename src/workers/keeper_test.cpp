#include "workers/keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <vector>

#include "testing/temp_dir.h"

namespace {

// The counters written with a task's entry are the next run's, by task;
// a change of counters alone writes nothing, the stop's write keeps it.
TEST(StateKeeper, CountersAreKeptAcrossARestart) {
  testdir::TempDir dir("keeper");
  std::string path = testdir::utf8(dir.Path / "state.dat");
  std::vector<Task> tasks = {{"A", "a.log", {"error", "warn"}}, {"B", "b.log", {"x"}}};
  TaskCounts a{10, 200, 1, 0, {3, 1}};
  {
    StateKeeper k(tasks, path);
    EXPECT_EQ(k.load(0), StateLoad::Missing);
    k.counted(0, a, 1765960000123);
    EXPECT_FALSE(std::filesystem::exists(path));
    TaskMemory m;
    m.PreviousComplete = true;
    k.polled(0, m, 1000);
    k.counted(1, TaskCounts{1, 2, 3, 4, {}}, 0);
    k.write();
  }
  StateKeeper again(tasks, path);
  ASSERT_EQ(again.load(0), StateLoad::Resumed);
  EXPECT_EQ(again.counts(0), a);
  EXPECT_EQ(again.lastPollMs(0), 1765960000123);
  EXPECT_EQ(again.counts(1), (TaskCounts{1, 2, 3, 4, {}}));
  // A task the file does not know counts from 0.
  std::vector<Task> other = {{"C", "c.log", {"error"}}};
  StateKeeper fresh(other, path);
  ASSERT_EQ(fresh.load(0), StateLoad::Resumed);
  EXPECT_EQ(fresh.counts(0), TaskCounts{});
}

// The watchdog pings only while every worker has finished a poll within the
// longer of half the interval and its own pause plus 3 s.
TEST(Watchdog, PingsOnlyWhileEveryWorkerPolls) {
  struct Case {
    const char* What;
    int64_t IntervalMs;
    std::vector<std::pair<int64_t, int64_t>> Workers;  // (ms since its last poll, its pause)
    bool Alive;
  } cases[] = {
      {"all polled just now", 60000, {{0, 2000}, {100, 5000}}, true},
      {"a long interval: half of it is allowed", 60000, {{30000, 2000}}, true},
      {"a long interval, a worker silent past half of it", 60000, {{30001, 2000}}, false},
      {"a short interval does not kill a healthy worker: its pause plus 3 s", 1000, {{4900, 2000}}, true},
      {"before a first file the pause is 5 s", 1000, {{7900, 5000}}, true},
      {"a short interval, a worker stuck past its pause plus 3 s", 1000, {{5001, 2000}}, false},
      {"one stuck worker among healthy ones", 10000, {{0, 2000}, {9000, 2000}, {0, 5000}}, false},
      {"no worker", 10000, {}, true},
  };
  for (const Case& c : cases) {
    const int64_t now = 1000000;
    std::vector<Beat> beats(c.Workers.size());
    for (size_t i = 0; i < beats.size(); i++) {
      beats[i].LastPollMs = now - c.Workers[i].first;
      beats[i].PauseMs = c.Workers[i].second;
    }
    EXPECT_EQ(workersAlive(now, c.IntervalMs, beats), c.Alive) << c.What;
  }
}

TEST(Watchdog, StatusLineCountsTasksAndFilesFollowed) {
  std::vector<Beat> beats(3);
  beats[0].Following = true;
  beats[2].Following = true;
  EXPECT_EQ(statusLine(beats), "3 tasks, following 2 files");
  std::vector<Beat> one(1);
  one[0].Following = true;
  EXPECT_EQ(statusLine(one), "1 task, following 1 file");
}

}  // namespace
