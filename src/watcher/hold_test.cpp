// A record that cannot be written, under the service modes' rules, through
// the real sink and records on the made-up file system: the poll that fails
// leaves the task's offset before the line whose record was not written,
// the next poll writes it, and alerts.log ends up holding every matching
// line once, plus at most one marked fragment.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/alerts.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/records.h"
#include "records/write_health.h"
#include "testing/bytes.h"
#include "testing/fake_fs.h"
#include "testing/utf_reference.h"
#include "watcher/watcher.h"

namespace {

using Strings = std::vector<std::string>;

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// What alerts.log holds: the contents of its whole records of task T, in
// order, and its marked fragments. Any other line fails the test.
struct AlertLines {
  Strings Whole;
  Strings Fragments;
};

AlertLines parseAlerts(const std::string& data) {
  AlertLines out;
  EXPECT_TRUE(data.empty() || data.back() == '\n') << "alerts.log ends inside a line";
  const std::string mark(fragmentMark.substr(0, fragmentMark.size() - 1));
  for (const std::string& l : linesOf(data)) {
    if (endsWith(l, mark)) {
      out.Fragments.push_back(l);
    } else if (l.size() > 19 && l[0] == '[' && l.substr(9, 10) == "] [T] (#) ") {
      out.Whole.push_back(l.substr(19));
    } else {
      ADD_FAILURE() << "neither a record nor a marked fragment: " << l;
    }
  }
  return out;
}

class HeldRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    Fs.dir(".");
    Fs.dir("logs");
    useRecordsFs(Fs);
    useServiceRecordRules(true);
    forgetAlertState();
    forgetHistoryState();
    resetWriteHealth();
    Tk.Name = "T";
    Tk.FilePattern = "logs/app*.log";
    Tk.Keywords = {"#"};
    Ops.Syntax = &posixSyntax;
    Ops.Fs = &Fs;
    W.emplace(Tk, Ops);
  }
  void TearDown() override {
    useServiceRecordRules(false);
    useRecordsFs(platform::nativeFileSystem());
    forgetAlertState();
    forgetHistoryState();
    resetWriteHealth();
  }

  void poll() {
    ClockMs += pollMs;
    W->poll(ClockMs);
    EXPECT_EQ(Fs.openHandles(), 0u) << "a poll left a file open";
  }

  // Appends text (UTF-8 lines) to the log, as bytes or in UTF-16.
  void append(std::string_view text, TextEncoding enc) {
    std::string data(text);
    if (isUtf16(enc)) {
      bool big = enc == TextEncoding::Utf16BE;
      bool fresh = !Fs.Names.count(log) || Fs.at(log).Bytes.empty();
      data = fresh ? reference::utf16File(data, big) : reference::utf16Bytes(reference::toUtf16(data), big);
    }
    Fs.append(log, data, ++ModTime);
  }

  // The log's byte offset of the text offset n (ASCII text): past the mark
  // in UTF-16.
  static int64_t rawOffset(size_t n, TextEncoding enc) {
    return isUtf16(enc) ? 2 + 2 * int64_t(n) : int64_t(n);
  }

  const std::string log = "logs/app1.log";
  fakefs::FakeFs Fs;
  Task Tk;
  PollOps Ops;
  std::optional<Watch> W;
  int64_t ClockMs = 0;
  int64_t ModTime = 0;
};

// A record fails on poll 2, wholly or after part of it (a full disk takes
// what fits, as many whole records as fit before), then space comes back.
TEST_F(HeldRecords, ALineIsReadOnlyOnceItsRecordIsWritten) {
  // "[HH:MM:SS] [T] (#) #aN\n": 23 bytes a record.
  constexpr int64_t record = 23;
  struct Case {
    const char* What;
    int64_t Room;     // what the disk takes on poll 2 (-1: no limit)
    bool Unwritable;  // alerts.log refuses to open for writing
    int WritesLeft;   // writes of alerts.log that succeed before the rest fail
    size_t Recorded;  // the records written whole on poll 2
  } cases[] = {
      {"a full disk: nothing fits", 0, false, -1, 0},
      {"a full disk: part of the first record fits", 11, false, -1, 0},
      {"a full disk: two records and part of the third fit", 2 * record + 5, false, -1, 2},
      {"a full disk: exactly one record fits", record, false, -1, 1},
      {"an I/O error after one record", -1, false, 1, 1},
      {"no permission to open it", -1, true, -1, 0},
  };
  const Strings lines{"#a1", "#a2", "#a3", "#a4"};
  const std::string text = "#a1\nplain\n#a2\n#a3\nplain\n#a4\n";
  // Where each matching line starts in text, and where text ends.
  const size_t starts[] = {0, 10, 14, 24, text.size()};
  for (TextEncoding enc : {TextEncoding::Bytes, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (isUtf16(enc) ? " (UTF-16)" : ""));
      TearDown();
      Fs = fakefs::FakeFs();
      SetUp();
      append("#before\n", enc);
      poll();  // takes the log up at its end
      append(text, enc);
      Fs.file({"alerts.log"});
      Fs.Room = c.Room;
      Fs.at("alerts.log").Unwritable = c.Unwritable;
      Fs.at("alerts.log").WritesLeft = c.WritesLeft;
      poll();
      // The offset stops at the first line not recorded, also in what the
      // state file would keep.
      int64_t held = rawOffset(8 + starts[c.Recorded], enc);
      EXPECT_EQ(W->Kept.File.offset(), held);
      // A fragment not ended yet (the disk took not even the mark) is
      // what follows the last line feed.
      std::string got = Fs.bytes("alerts.log");
      AlertLines mid = parseAlerts(got.substr(0, got.rfind('\n') + 1));
      EXPECT_EQ(mid.Whole, Strings(lines.begin(), lines.begin() + long(c.Recorded)));
      EXPECT_EQ(writeFigures().Alerts.LinesWaiting, int64_t(lines.size() - c.Recorded));
      EXPECT_TRUE(writeFigures().Alerts.Failing);
      // A poll that fails again does not move on either.
      poll();
      EXPECT_EQ(W->Kept.File.offset(), held);

      Fs.Room = -1;
      Fs.at("alerts.log").Unwritable = false;
      Fs.at("alerts.log").WritesLeft = -1;
      poll();
      EXPECT_EQ(W->Kept.File.offset(), rawOffset(8 + text.size(), enc));
      AlertLines end = parseAlerts(Fs.bytes("alerts.log"));
      EXPECT_EQ(end.Whole, lines);  // every line once, in order
      bool partial = c.Room > 0 && c.Room % record != 0;
      EXPECT_EQ(end.Fragments.size(), partial ? 1u : 0u);
      EXPECT_EQ(writeFigures().Alerts.LinesWaiting, 0);
      EXPECT_FALSE(writeFigures().Alerts.Failing);
    }
  }
}

// The failure is said once when it starts and once when it ends, however
// many polls it lasts; the status line says it while it lasts.
TEST_F(HeldRecords, AFailureIsSaidOnceAndItsEndOnce) {
  append("#before\n", TextEncoding::Bytes);
  poll();
  append("#b1\n#b2\n#b3\n", TextEncoding::Bytes);
  Fs.Room = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  poll();
  poll();
  append("#b4\n", TextEncoding::Bytes);
  poll();
  std::string trouble = writeTrouble();
  Fs.Room = -1;
  poll();
  poll();
  // Under systemd these go to standard error; a console on Windows shows
  // them on standard output.
  std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(trouble, "alerts.log cannot be written: No space left on device, 4 lines waiting");
  auto count = [&](std::string_view what) {
    size_t n = 0;
    for (size_t p = said.find(what); p != std::string::npos; p = said.find(what, p + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("alerts.log cannot be written: No space left on device."), 1u) << said;
  EXPECT_EQ(count("alerts.log can be written again."), 1u) << said;
  EXPECT_EQ(count("[MATCH] [T] Key [#]: #b1"), 1u) << "a line read again is printed once: " << said;
  EXPECT_EQ(writeTrouble(), "");
  EXPECT_EQ(parseAlerts(Fs.bytes("alerts.log")).Whole, (Strings{"#b1", "#b2", "#b3", "#b4"}));
}

// The console keeps its rule: a record that cannot be written is passed
// over, and the task reads on.
TEST_F(HeldRecords, AConsoleProgramPassesAFailedRecordOver) {
  useServiceRecordRules(false);
  append("#before\n", TextEncoding::Bytes);
  poll();
  append("#c1\n#c2\n", TextEncoding::Bytes);
  Fs.Room = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  poll();
  Fs.Room = -1;
  append("#c3\n", TextEncoding::Bytes);
  poll();
  std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(W->Kept.File.offset(), int64_t(std::string("#before\n#c1\n#c2\n#c3\n").size()));
  EXPECT_EQ(parseAlerts(Fs.bytes("alerts.log")).Whole, Strings{"#c3"});
  EXPECT_EQ(said.find("cannot be written"), std::string::npos) << said;
}

}  // namespace
