// What a task's polls count for the metrics file, on the made-up file
// system: lines and bytes consumed, matches by keyword, files taken up and
// polls that could not read. Counters only grow, across switches too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_fs.h"
#include "watcher/watcher.h"

namespace {

struct Quiet final : WatchSink {
  int Reports = 0;
  bool report(const Task&, std::string_view, int) override {
    Reports++;
    return true;
  }
  void notice(std::string_view) override {}
  void mark(std::string_view) override {}
};

TEST(TaskCounts, EachPollAddsWhatItReadMatchedTookUpAndFailed) {
  fakefs::FakeFs fs;
  fs.dir(".");
  fs.dir("logs");
  fs.append("logs/app1.log", "error before the start\n", 1);
  // A match goes to the lowest keyword index, so the second "error" never scores, and an empty
  // keyword has no probe to hit. That is why the expected lists below stop at two counts.
  Task t{"T", "logs/app*.log", {"error", "warn", "error", ""}};
  Quiet sink;
  PollOps ops{&posixSyntax, &fs, &sink};
  Watch w(t, ops);
  struct Step {
    const char* What;
    void (*Change)(fakefs::FakeFs&);
    // Totals since the watch began, not what the step adds: 21 bytes after the first three lines
    // (9 + 5 + 7), then 32 once the 11 bytes of "error half" and its line feed are whole.
    TaskCounts Want;
  } steps[] = {
      {"taken up at its end: nothing read", [](fakefs::FakeFs&) {}, {0, 0, 1, 0, {}}},
      {"three lines, two keywords",
       [](fakefs::FakeFs& f) { f.append("logs/app1.log", "an ERROR\nfine\nwarn x\n", 2); },
       {3, 21, 1, 0, {1, 1}}},
      {"half a line is not read yet",
       [](fakefs::FakeFs& f) { f.append("logs/app1.log", "error ha", 3); },
       {3, 21, 1, 0, {1, 1}}},
      {"its end comes",
       [](fakefs::FakeFs& f) { f.append("logs/app1.log", "lf\n", 4); },
       {4, 32, 1, 0, {2, 1}}},
      {"a line longer than a read's block",
       [](fakefs::FakeFs& f) { f.append("logs/app1.log", std::string(5000, 'x') + " warn\n", 5); },
       {5, 5038, 1, 0, {2, 2}}},
      {"a new file, read from its start",
       [](fakefs::FakeFs& f) { f.append("logs/app2.log", "error again\nok\n", 6); },
       {7, 5053, 2, 0, {3, 2}}},
      {"the followed file cannot be opened",
       [](fakefs::FakeFs& f) {
         // Appended before the file turns unreadable, so five bytes wait; they are counted only in
         // the last step, 5053 + 5 = 5058.
         f.append("logs/app2.log", "warn\n", 7);
         f.at("logs/app2.log").Unreadable = true;
       },
       {7, 5053, 2, 1, {3, 2}}},
      {"nor the directory listed",
       [](fakefs::FakeFs& f) { f.at("logs").Stat = platform::StatResult::Failed; },
       {7, 5053, 2, 2, {3, 2}}},
      {"readable again: what waited is read",
       [](fakefs::FakeFs& f) {
         // Until here both the listing and the file were failing, yet that poll added one failure,
         // not two.
         f.at("logs").Stat = platform::StatResult::Ok;
         f.at("logs/app2.log").Unreadable = false;
       },
       {8, 5058, 2, 2, {3, 3}}},
  };
  int64_t now = 0;
  TaskCounts before;
  for (const Step& s : steps) {
    s.Change(fs);
    (void)w.poll(now += pollMs);
    EXPECT_EQ(w.Counts, s.Want) << s.What;
    EXPECT_GE(w.Counts.LinesRead, before.LinesRead) << s.What;
    before = w.Counts;
  }
  // Three matches of each keyword, 3 + 3, none reported twice although polls failed in between.
  EXPECT_EQ(sink.Reports, 6);
}

// A task resumed with counters goes on from them.
TEST(TaskCounts, ResumedCountersGoOn) {
  fakefs::FakeFs fs;
  fs.dir(".");
  fs.append("app.log", "", 1);
  Task t{"T", "app.log", {"error"}};
  Quiet sink;
  Watch w(t, PollOps{&posixSyntax, &fs, &sink});
  // Set before the first poll, which takes up the empty file (5 becomes 6). The second poll adds
  // one line of six bytes and one match: 101, 1006 and 8.
  w.Counts = {100, 1000, 5, 2, {7}};
  (void)w.poll(pollMs);
  fs.append("app.log", "error\n", 2);
  (void)w.poll(2 * pollMs);
  EXPECT_EQ(w.Counts, (TaskCounts{101, 1006, 6, 2, {8}}));
}

}  // namespace
