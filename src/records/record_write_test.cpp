// The record files' writes on the made-up file system: history lines kept
// until written under the service modes' rules, and the alert log's
// roll-over while another program holds one of its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/alerts.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/records.h"
#include "records/write_health.h"
#include "testing/bytes.h"
#include "testing/fake_fs.h"

namespace {

using Strings = std::vector<std::string>;

class RecordWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    Fs.dir(".");
    useRecordsFs(Fs);
    forgetAlertState();
    forgetHistoryState();
    resetWriteHealth();
  }
  void TearDown() override {
    useServiceRecordRules(false);
    setAlertRollOver(0, 0);
    useRecordsFs(platform::nativeFileSystem());
    forgetAlertState();
    forgetHistoryState();
    resetWriteHealth();
  }
  fakefs::FakeFs Fs;
};

// The history set lives as long as the process: every case marks paths of
// its own.
std::string fresh(std::string_view name) {
  static int n = 0;
  return "run" + std::to_string(n++) + "/" + std::string(name);
}

// A history line that cannot be appended (nothing fits, part of it fits,
// an I/O error) waits, and is written before the next line and at the end
// of the next poll: each path once, in the order left, a part written
// before marked.
TEST_F(RecordWrites, AHistoryLineThatCannotBeAddedIsTriedAgain) {
  struct Case {
    const char* What;
    int64_t Room;
    int WritesLeft;
    bool Retried;  // by the end of a poll, before any other line
    bool Partial;
  } cases[] = {
      {"nothing fits, tried again at the end of a poll", 0, -1, true, false},
      {"nothing fits, tried again before the next line", 0, -1, false, false},
      {"part of it fits", 5, -1, true, true},
      {"an I/O error", -1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TearDown();
    Fs = fakefs::FakeFs();
    SetUp();
    useServiceRecordRules(true);
    std::string a = fresh("a.log"), b = fresh("b.log"), d = fresh("d.log");
    markProcessed(a);
    Fs.Room = c.Room;
    Fs.at("history.dat").WritesLeft = c.WritesLeft;
    markProcessed(b);
    EXPECT_EQ(writeFigures().History.LinesWaiting, 1);
    markProcessed(b);  // left again while waiting: still one line
    retryHistory();    // still failing
    EXPECT_EQ(writeFigures().History.LinesWaiting, 1);
    Fs.Room = -1;
    Fs.at("history.dat").WritesLeft = -1;
    if (c.Retried) retryHistory();
    markProcessed(d);
    Strings lines = linesOf(Fs.bytes("history.dat"));
    Strings want{a, b, d};
    if (c.Partial) want.insert(want.begin() + 1, b.substr(0, 5) + std::string(fragmentMark.substr(0, 10)));
    EXPECT_EQ(lines, want);
    EXPECT_EQ(writeFigures().History.LinesWaiting, 0);
    EXPECT_GE(writeFigures().History.FailedWrites, 2);
  }
}

// A console program keeps its rule: the line is passed over.
TEST_F(RecordWrites, AConsoleProgramDoesNotTryAHistoryLineAgain) {
  std::string a = fresh("a.log"), b = fresh("b.log");
  Fs.Room = 0;
  markProcessed(a);
  Fs.Room = -1;
  retryHistory();
  markProcessed(b);
  EXPECT_EQ(linesOf(Fs.bytes("history.dat")), Strings{b});
  EXPECT_EQ(writeFigures().History.LinesWaiting, 0);
}

// A stop tries the waiting lines a last time and says whether any is lost.
TEST_F(RecordWrites, AStopSaysWhetherHistoryLinesAreLost) {
  useServiceRecordRules(true);
  std::string a = fresh("a.log");
  Fs.Room = 0;
  markProcessed(a);
  EXPECT_EXIT(
      {
        Fs.Room = -1;
        std::_Exit(holdRecords() && linesOf(Fs.bytes("history.dat")) == Strings{a} ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(holdRecords() ? 1 : 0), testing::ExitedWithCode(0), "");
}

// The numbered files as they were before the roll-over and the records
// written since, each a line of its own.
struct Rolled {
  std::string Log;  // alerts.log
  Strings Numbered;
};

// alerts.log rolls over at 60 bytes keeping 3 files, while one file is held
// open without sharing its deletion (a shipper), then let go. Nothing of
// any file is lost but the oldest, which a roll-over drops anyway; while
// alerts.log itself is held, no numbered file is touched at all.
TEST_F(RecordWrites, ARollOverWhileAFileIsHeldLosesNothing) {
  struct Case {
    const char* Held;
    bool NumberedUntouched;  // while held
  } cases[] = {
      {"alerts.log", true},
      {"alerts.1.log", false},
      {"alerts.2.log", false},
      {"alerts.3.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Held);
    TearDown();
    Fs = fakefs::FakeFs();
    SetUp();
    for (int n = 1; n <= 3; n++) Fs.append(rolledAlertFile(n), "old " + std::to_string(n) + "\n", 0);
    Fs.append(alertFile, std::string(70, 'x') + "\n", 0);  // due
    const std::string before[] = {Fs.bytes(alertFile), Fs.bytes(rolledAlertFile(1)),
                                  Fs.bytes(rolledAlertFile(2)), Fs.bytes(rolledAlertFile(3))};
    Fs.at(c.Held).Held = true;
    setAlertRollOver(60, 3);
    for (int i = 0; i < 3; i++) (void)saveAlert("T", "k", "held " + std::to_string(i));
    if (c.NumberedUntouched) {
      for (int n = 1; n <= 3; n++) EXPECT_EQ(Fs.bytes(rolledAlertFile(n)), before[n]) << n;
    }
    // Every file's first line is still in some file, but the oldest's; the
    // records written meanwhile too, each once.
    auto all = [&] {
      Strings out;
      for (const std::string& f : {std::string(asideAlertFile), rolledAlertFile(3), rolledAlertFile(2),
                                   rolledAlertFile(1), std::string(alertFile)})
        for (const std::string& l : linesOf(Fs.bytes(f))) out.push_back(l[0] == '[' ? l.substr(11) : l);
      return out;
    };
    auto holds = [&](const Strings& lines, const std::string& line) {
      return std::count(lines.begin(), lines.end(), line);
    };
    Strings now = all();
    for (int n = 0; n < 3; n++) EXPECT_EQ(holds(now, linesOf(before[n])[0]), 1) << "alerts." << n;
    for (int i = 0; i < 3; i++) EXPECT_EQ(holds(now, "[T] (k) held " + std::to_string(i)), 1) << i;

    Fs.at(c.Held).Held = false;
    for (int i = 3; i < 6; i++) (void)saveAlert("T", "k", std::string(60, 'y') + std::to_string(i));
    EXPECT_FALSE(Fs.Names.count(asideAlertFile)) << "the roll-over was finished";
    EXPECT_FALSE(Fs.Names.count(rolledAlertFile(4)));
    now = all();
    for (int i = 3; i < 6; i++)
      EXPECT_EQ(holds(now, "[T] (k) " + std::string(60, 'y') + std::to_string(i)), 1);
  }
}

}  // namespace
