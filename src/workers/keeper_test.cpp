#include "workers/keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

// A disk as the state keeper sees it: what each file holds now, and what of
// it would survive a power cut (what was synced; a rename keeps what the
// file had synced). Fails the calls it is told to fail.
class FakeStateFiles final : public StateFiles {
 public:
  enum class Fail { None, Open, Write, HalfWrite, Sync, Rename };
  Fail Failing = Fail::None;
  std::map<std::string, std::string> Now, Kept;
  int64_t Written = 0;  // bytes of every write call

  platform::File open(std::string_view path, platform::OpenMode mode) override {
    if (Failing == Fail::Open) return platform::File{};
    std::string p(path);
    if (mode == platform::OpenMode::Truncate) Now[p].clear();
    if (mode != platform::OpenMode::Read) Now[p];
    Handles.push_back(p);
    return platform::File{intptr_t(Handles.size() - 1)};
  }
  bool write(platform::File f, std::string_view data) override {
    if (Failing == Fail::Write) return false;
    if (Failing == Fail::HalfWrite) data = data.substr(0, data.size() / 2);
    Now[Handles[size_t(f.Handle)]] += data;
    Written += int64_t(data.size());
    return Failing != Fail::HalfWrite;
  }
  bool sync(platform::File f) override {
    if (Failing == Fail::Sync) return false;
    Kept[Handles[size_t(f.Handle)]] = Now[Handles[size_t(f.Handle)]];
    return true;
  }
  void close(platform::File& f) override { f = platform::File{}; }
  bool rename(std::string_view from, std::string_view to) override {
    if (Failing == Fail::Rename || !Now.count(std::string(from))) return false;
    Now[std::string(to)] = Now[std::string(from)];
    Kept[std::string(to)] = Kept[std::string(from)];
    Now.erase(std::string(from));
    Kept.erase(std::string(from));
    return true;
  }
  bool readAll(std::string_view path, std::string& out, bool& missing) override {
    auto it = Now.find(std::string(path));
    missing = it == Now.end();
    if (missing) return false;
    out = it->second;
    return true;
  }
  std::string lastError() override { return Failing == Fail::None ? "" : "No space left on device"; }
  // A power cut: every file holds what was synced.
  void powerCut() { Now = Kept; }

 private:
  std::vector<std::string> Handles;
};

Task task(const char* name, const char* pattern, std::vector<std::string> keywords) {
  return Task{name, pattern, std::move(keywords)};
}

// A memory told apart by the offset of the file it follows.
TaskMemory at(int64_t offset) {
  TaskMemory m;
  m.File = Followed("d.log", offset, Fingerprint{}, platform::FileId{1, 2, 0}, {}, {});
  m.PreviousComplete = true;
  return m;
}

// The offset each task resumes from after a load of what files holds; -1
// for none.
std::vector<int64_t> resumed(const std::vector<Task>& tasks, FakeStateFiles& files, StateLoad want) {
  StateKeeper k(tasks, "state.dat", files);
  EXPECT_EQ(k.load(0), want) << k.loadError();
  std::vector<int64_t> out;
  for (size_t i = 0; i < tasks.size(); i++) {
    std::optional<TaskMemory> m = k.resume(i);
    out.push_back(m ? m->File.offset() : -1);
  }
  return out;
}

// A task takes the entry of its name, pattern and keywords, the n-th such
// task the n-th such entry; one left without takes a remaining entry of its
// name and pattern, in order. An entry is taken once.
TEST(StateKeeper, EachTaskTakesItsOwnEntry) {
  auto entry = [](const char* kw, int64_t offset) {
    SavedTask t;
    t.Name = "Dup";
    t.Pattern = "d.log";
    if (kw) t.Keywords = {kw};
    t.Kept = at(offset);
    return t;
  };
  struct Case {
    const char* What;
    std::vector<SavedTask> File;
    std::vector<const char*> TaskKeywords;
    std::vector<int64_t> Resumed;
  } cases[] = {
      {"a task put in front of one of the same name and pattern starts afresh",
       {entry("ERROR", 10)},
       {"WARN", "ERROR"},
       {-1, 10}},
      {"two tasks alike take one entry each",
       {entry("ERROR", 10), entry("ERROR", 20)},
       {"ERROR", "ERROR"},
       {10, 20}},
      {"their keywords tell them apart, not their order",
       {entry("ERROR", 10), entry("WARN", 20)},
       {"WARN", "ERROR"},
       {20, 10}},
      {"a task whose keywords changed keeps its entry", {entry("ERROR", 10)}, {"FATAL"}, {10}},
      {"the exact match first, then the one left", {entry("y", 10), entry("z", 20)}, {"x", "y"}, {20, 10}},
      {"a file of the first version names no keywords: in order",
       {entry(nullptr, 10), entry(nullptr, 20)},
       {"WARN", "ERROR"},
       {10, 20}},
      {"more tasks than entries", {entry("ERROR", 10)}, {"ERROR", "ERROR"}, {10, -1}},
  };
  for (const Case& c : cases) {
    FakeStateFiles files;
    files.Now["state.dat"] = formatState(c.File);
    std::vector<Task> tasks;
    for (const char* kw : c.TaskKeywords) tasks.push_back(task("Dup", "d.log", {kw}));
    EXPECT_EQ(resumed(tasks, files, StateLoad::Resumed), c.Resumed) << c.What;
  }
}

// The memory handed over after a poll is what a crash right after it
// resumes from: not the poll before.
TEST(StateKeeper, ACrashAfterAPollResumesFromThatPoll) {
  std::vector<Task> tasks = {task("A", "a.log", {"error"}), task("B", "b.log", {"error"})};
  for (bool threaded : {false, true}) {
    FakeStateFiles files;
    StateKeeper k(tasks, "state.dat", files);
    ASSERT_EQ(k.load(0), StateLoad::Missing);
    if (threaded) {
      ASSERT_TRUE(k.startWriter(0));
    }
    for (int64_t off : {10, 20, 30}) {
      k.polled(0, at(off), 1);
      k.polled(1, at(off + 1), 1);
      k.settle(0);
      k.settle(1);
      files.powerCut();
      EXPECT_EQ(resumed(tasks, files, StateLoad::Resumed), (std::vector<int64_t>{off, off + 1}))
          << (threaded ? "by the writer thread" : "at once");
    }
  }
}

// A write that fails, in any of its steps, never replaces the good file:
// after a power cut the state is the last one written whole. The failure is
// told and counted, and the next write that works writes it all.
TEST(StateKeeper, AFailedWriteLeavesTheGoodFile) {
  using Fail = FakeStateFiles::Fail;
  std::vector<Task> tasks = {task("A", "a.log", {"error"})};
  for (Fail f : {Fail::Open, Fail::Write, Fail::HalfWrite, Fail::Sync, Fail::Rename}) {
    FakeStateFiles files;
    std::vector<std::string> told;
    StateKeeper k(tasks, "state.dat", files);
    k.onWrite([&](bool ok, const std::string& error) { told.push_back(ok ? "ok" : error); });
    (void)k.load(0);
    k.polled(0, at(10), 1);
    ASSERT_EQ(told, std::vector<std::string>{"ok"});
    files.Failing = f;
    k.polled(0, at(20), 1);             // a change added to the end (a rename is not needed)
    EXPECT_FALSE(k.write()) << int(f);  // the whole state
    // Before the cut the file may show a change whose sync failed.
    std::vector<int64_t> now = resumed(tasks, files, StateLoad::Resumed);
    EXPECT_TRUE(now[0] == 10 || now[0] == 20) << int(f);
    files.powerCut();
    EXPECT_EQ(resumed(tasks, files, StateLoad::Resumed), std::vector<int64_t>{f == Fail::Rename ? 20 : 10})
        << int(f);
    EXPECT_EQ(k.failedWrites(), f == Fail::Rename ? 1u : 2u) << int(f);
    EXPECT_EQ(told.back(), f == Fail::Rename ? "state.dat.tmp not renamed over it: No space left on device"
                                             : "No space left on device");
    files.Failing = Fail::None;
    k.polled(0, at(30), 1);
    EXPECT_EQ(told.back(), "ok");
    files.powerCut();
    EXPECT_EQ(resumed(tasks, files, StateLoad::Resumed), std::vector<int64_t>{30}) << int(f);
  }
}

// What a poll costs the state file is that poll's change, whatever the
// number of tasks; the changes added grow the file at most to about twice
// the whole state before it is written whole again.
TEST(StateKeeper, APollWritesItsOwnChange) {
  std::vector<Task> tasks;
  tasks.reserve(1000);
  for (int i = 0; i < 1000; i++) tasks.push_back(task(("T" + std::to_string(i)).c_str(), "t.log", {"error"}));
  FakeStateFiles files;
  StateKeeper k(tasks, "state.dat", files);
  (void)k.load(0);
  for (size_t i = 0; i < tasks.size(); i++) k.polled(i, at(1), 1);
  int64_t whole = int64_t(files.Now["state.dat"].size());
  int64_t most = 0;
  for (int round = 2; round < 8; round++) {
    for (size_t i = 0; i < tasks.size(); i++) {
      int64_t before = files.Written;
      k.polled(i, at(round), 1);
      int64_t size = int64_t(files.Now["state.dat"].size());
      most = std::max(most, size);
      if (size > whole) {
        EXPECT_LT(files.Written - before, 200) << "task " << i;
      }
    }
  }
  EXPECT_LE(most, 2 * whole + 200);
  std::vector<int64_t> back = resumed(tasks, files, StateLoad::Resumed);
  EXPECT_EQ(back, std::vector<int64_t>(tasks.size(), 7));
}

// A damaged file is refused and says where.
TEST(StateKeeper, ARefusedFileSaysWhere) {
  FakeStateFiles files;
  files.Now["state.dat"] = sealState("brantle state 2\ntask\tA\ta.log\t0\nbogus\n");
  StateKeeper k({task("A", "a.log", {"error"})}, "state.dat", files);
  EXPECT_EQ(k.load(0), StateLoad::Refused);
  EXPECT_EQ(k.loadError(), "line 3: an unknown line");
}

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

// What the service manager is told in one round: the status line when it
// changed, and a ping only while every worker polls. A worker held past the
// bound stops the pings.
TEST(Watchdog, ARoundPingsOnlyWhileEveryWorkerPolls) {
  static std::vector<std::string> sent;
  auto notify = [](std::string_view msg) { sent.emplace_back(msg); };
  const int64_t now = 1000000;
  std::vector<Beat> beats(2);
  beats[0].LastPollMs = now;
  beats[1].LastPollMs = now - 1000;
  std::string last;
  sent.clear();
  tellServiceManagerOnce(now, 20000, beats, last, notify);
  EXPECT_EQ(sent, (std::vector<std::string>{"STATUS=2 tasks, following 0 files", "WATCHDOG=1"}));
  sent.clear();
  tellServiceManagerOnce(now, 20000, beats, last, notify);
  EXPECT_EQ(sent, std::vector<std::string>{"WATCHDOG=1"});
  // The second worker is held in a system call past its pause plus 3 s and
  // past half the interval.
  sent.clear();
  beats[1].LastPollMs = now - 10001;
  tellServiceManagerOnce(now, 20000, beats, last, notify);
  EXPECT_EQ(sent, std::vector<std::string>{});
  // No interval asked for: no ping at all.
  beats[1].LastPollMs = now;
  tellServiceManagerOnce(now, 0, beats, last, notify);
  EXPECT_EQ(sent, std::vector<std::string>{});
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
