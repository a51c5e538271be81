// The alert log as bytes in the file, in a working directory of the test's
// own.
#include "records/alerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/bytes.h"
#include "testing/clock.h"
#include "testing/temp_dir.h"

namespace {

using testdir::readBytes;
using testdir::WorkDir;
using testdir::writeBytes;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks that rec is "[HH:MM:SS]" followed by rest, with a time of day
// between from and to (another clock's local time read around the write; the
// day may turn between).
void expectRecord(std::string_view rec, std::string_view rest, const std::string& from,
                  const std::string& to) {
  ASSERT_GE(rec.size(), 10u) << showBytes(rec);
  std::string_view time = rec.substr(1, 8);
  EXPECT_TRUE(rec[0] == '[' && rec[9] == ']' && time[2] == ':' && time[5] == ':') << showBytes(rec);
  for (size_t i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(isDigit(time[i])) << showBytes(rec);
  EXPECT_TRUE(time < "24:00:00" && time.substr(3, 2) < "60" && time.substr(6, 2) < "60") << time;
  if (from <= to) EXPECT_TRUE(from <= time && time <= to) << time << " not within " << from << ".." << to;
  else EXPECT_TRUE(from <= time || time <= to) << time << " not within " << from << ".." << to;
  EXPECT_EQ(showBytes(rec.substr(10)), showBytes(rest));
}

std::vector<std::string_view> splitRecords(std::string_view data) {
  std::vector<std::string_view> out;
  for (size_t pos = 0, nl; (nl = data.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
    out.push_back(data.substr(pos, nl + 1 - pos));
  return out;
}

TEST(AlertLog, RecordBytes) {
  struct Case {
    std::string Task, Kw, Content;
  } cases[] = {
      {"App_Monitor", "Error", "Write error: disk full"},
      {"", "ERROR", "no task name"},                                     // nothing between the brackets
      {"Order%s%n", "%d", "100%s done %% [x] (y) {z}"},                  // nothing is a format
      {"T", "error", "cr\rin the middle\tand a tab"},                    // control characters unchanged
      {"T", "ora-", "bytes \xFF\xC0\x80 of no encoding, \xE4\xB8\xAD"},  // copied, not converted
      {"T", "e", std::string(9000, 'e')},                                // a long line, one record
  };
  WorkDir wd("alerts");
  std::string from = testclock::localTimeOfDay();
  for (const Case& c : cases) (void)saveAlert(c.Task, c.Kw, c.Content);
  std::string to = testclock::localTimeOfDay();

  std::string data = readBytes("alerts.log");
  std::vector<std::string_view> recs = splitRecords(data);
  ASSERT_EQ(recs.size(), std::size(cases)) << showBytes(data.substr(0, 300));
  size_t total = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    const Case& c = cases[i];
    expectRecord(recs[i], " [" + c.Task + "] (" + c.Kw + ") " + c.Content + "\n", from, to);
    EXPECT_EQ(recs[i].size(), c.Task.size() + c.Kw.size() + c.Content.size() + 18);
    total += recs[i].size();
  }
  EXPECT_EQ(total, data.size());  // nothing before, between or after the records
}

TEST(AlertLog, AppendsAfterWhatTheFileHolds) {
  WorkDir wd("alerts");
  ASSERT_TRUE(writeBytes("alerts.log", "note without newline"));
  std::string from = testclock::localTimeOfDay();
  (void)saveAlert("F", "ERROR", "ERROR f1");
  std::string to = testclock::localTimeOfDay();
  std::string data = readBytes("alerts.log");
  ASSERT_EQ(data.substr(0, 20), "note without newline");  // no line feed put in front
  expectRecord(std::string_view(data).substr(20), " [F] (ERROR) ERROR f1\n", from, to);
}

TEST(AlertLog, ARecordThatCannotBeWrittenIsDroppedAndTheNextOneTriesAgain) {
  WorkDir wd("alerts");
  std::filesystem::create_directory("alerts.log");  // cannot be opened for appending
  (void)saveAlert("F", "ERROR", "ERROR dropped");
  EXPECT_TRUE(std::filesystem::is_directory("alerts.log"));
  std::filesystem::remove("alerts.log");
  std::string from = testclock::localTimeOfDay();
  (void)saveAlert("F", "ERROR", "ERROR kept");
  std::string to = testclock::localTimeOfDay();
  expectRecord(readBytes("alerts.log"), " [F] (ERROR) ERROR kept\n", from, to);
}

TEST(AlertLog, RecordsOfConcurrentWorkersLandWhole) {
  WorkDir wd("alerts");
  constexpr int workers = 4, each = 300;
  auto content = [](int w, int i) {
    // Some lines longer than a page, so that a write done in pieces would show.
    return "w" + std::to_string(w) + " line " + std::to_string(i) +
           std::string(size_t(i % 7 == 0 ? 5000 : i), '.');
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (int w = 0; w < workers; w++)
    threads.emplace_back([w, &content] {
      std::string task = "T" + std::to_string(w);
      for (int i = 0; i < each; i++) (void)saveAlert(task, "line", content(w, i));
    });
  for (std::thread& t : threads) t.join();

  std::string data = readBytes("alerts.log");
  int next[workers] = {};
  for (std::string_view rec : splitRecords(data)) {
    ASSERT_GE(rec.size(), 16u);
    int w = rec[13] - '0';  // "[HH:MM:SS] [T" then the worker's digit
    ASSERT_TRUE(w >= 0 && w < workers) << showBytes(rec.substr(0, 40));
    ASSERT_LT(next[w], each);
    std::string want = " [T" + std::to_string(w) + "] (line) " + content(w, next[w]++) + "\n";
    ASSERT_EQ(showBytes(rec.substr(10)), showBytes(want));  // whole, and in each worker's order
  }
  for (int w = 0; w < workers; w++) EXPECT_EQ(next[w], each) << "records of worker " << w;
}

// A service's alert log rolls over between records: every record is whole,
// in exactly one file, and the files hold them in order.
TEST(AlertLog, RollsOverBetweenRecords) {
  WorkDir wd("alerts-roll");
  setAlertRollOver(100, 2);
  std::vector<std::string> lines;
  lines.reserve(12);
  for (int i = 0; i < 12; i++) lines.push_back("line " + std::to_string(i) + " of the roll-over test");
  for (const std::string& l : lines) (void)saveAlert("T", "k", l);
  setAlertRollOver(0, 0);
  EXPECT_FALSE(std::filesystem::exists(rolledAlertFile(3)));
  std::vector<std::string> seen;
  for (int n = 2; n >= 0; n--) {
    std::string data = readBytes(rolledAlertFile(n));
    // Rolled once it held 100 bytes or more: a rolled file holds up to one
    // record past that.
    if (n > 0) {
      EXPECT_TRUE(data.size() >= 100 && data.size() < 100 + 52) << n << ": " << data.size();
    }
    for (std::string_view rec : splitRecords(data)) {
      ASSERT_GE(rec.size(), 19u);
      std::string_view body = rec.substr(10);
      ASSERT_EQ(body.substr(0, 10), " [T] (k) l") << showBytes(rec);
      seen.emplace_back(body.substr(9, body.size() - 10));
    }
  }
  // The oldest records went with the file numbered 3.
  ASSERT_LE(seen.size(), lines.size());
  EXPECT_GE(seen.size(), 6u);
  EXPECT_EQ(seen, std::vector<std::string>(lines.end() - long(seen.size()), lines.end()));
}

// When a rename is refused, nothing is lost: the records go on in
// alerts.log, which rolls over once the rename succeeds.
TEST(AlertLog, ARefusedRollOverLosesNothing) {
  WorkDir wd("alerts-roll-refused");
  std::filesystem::create_directory(rolledAlertFile(1));
  std::filesystem::create_directory(rolledAlertFile(1) + "/keep");  // a directory rename cannot replace
  setAlertRollOver(50, 1);
  for (int i = 0; i < 4; i++) (void)saveAlert("T", "k", "refused " + std::to_string(i));
  setAlertRollOver(0, 0);
  std::vector<std::string_view> recs;
  std::string data = readBytes(alertFile);
  recs = splitRecords(data);
  ASSERT_EQ(recs.size(), 4u);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(recs[size_t(i)].substr(10), " [T] (k) refused " + std::to_string(i) + "\n");
}

}  // namespace
