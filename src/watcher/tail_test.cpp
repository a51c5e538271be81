#include "watcher/tail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tasks/trim.h"
#include "testing/fake_fs.h"
#include "testing/temp_dir.h"
#include "testing/utf_reference.h"

namespace {

namespace fs = std::filesystem;
using Reports = std::vector<std::pair<std::string, std::string>>;  // trimmed line, keyword as written

// Keeps what the tail reader reports in Out, in place of the console and
// the alert log; After, when set, runs after each report. Written, when
// set, says whether a report's record is written: one that is not is left
// out of Out.
struct Capture final : WatchSink {
  explicit Capture(Reports* out) : Out(out) {}
  bool report(const Task& t, std::string_view line, int k) override {
    if (Written && !Written()) return false;
    Out->emplace_back(std::string(trim(line)), t.Keywords.at(size_t(k)));
    if (After) After();
    return true;
  }
  void notice(std::string_view) override {}
  void mark(std::string_view) override {}
  Reports* Out;
  std::function<void()> After;
  std::function<bool()> Written;
};

using testdir::fromUtf8;

class TailFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.at("app.log");
    task_.Name = "T";
    task_.FilePattern = "*.log";
    task_.Keywords = {"error", "critical"};
    reported.clear();
  }
  void TearDown() override { reported.clear(); }

  void put(const std::string& data, bool append = false) {
    ASSERT_TRUE(testdir::writeBytes(fromUtf8(path_), data, append)) << "cannot write " << path_;
  }

  // A reader of the real file system that reports to out.
  struct State {
    Capture Sink;
    TailReader R;
    State(const Task& t, Reports* out) : Sink(out), R(platform::nativeFileSystem(), t, Sink) {}
  };

  // One poll: a fresh reader state and fingerprint unless they are given,
  // so that nothing but the offset carries over (as after a take-up).
  TailResult poll(int64_t offset, State* st = nullptr, std::optional<platform::FileId> id = std::nullopt,
                  Fingerprint* fp = nullptr) {
    State own(task_, &reported);
    if (!st) st = &own;
    Fingerprint fresh;
    if (!fp) fp = &fresh;
    reported.clear();
    return st->R.readOn(path_, offset, id, *fp);
  }

  testdir::TempDir dir_{"tail"};
  std::string path_;
  Task task_;
  Reports reported;  // what the last poll reported
};

// A file rewritten to the same length with one byte changed among the
// bytes just before the offset (the first or the last of them, or one in
// between) is not the file that was read: told cut, nothing read.
TEST_F(TailFile, OneByteChangedBeforeTheOffsetIsTold) {
  std::string data;
  for (int i = 0; i < 20; i++) data += "line " + std::to_string(i) + " error\n";
  for (size_t back : {size_t(1), size_t(2), size_t(32), fingerprintMax}) {
    put(data);
    State st(task_, &reported);
    Fingerprint fp;
    TailResult r = poll(0, &st, std::nullopt, &fp);
    ASSERT_EQ(r.Offset, int64_t(data.size()));
    std::string changed = data;
    changed[data.size() - back] ^= 0x20;
    put(changed + "new error\n");
    TailResult again = poll(r.Offset, &st, r.Id, &fp);
    EXPECT_EQ(again.Status, TailStatus::Cut) << back << " bytes before the offset";
    EXPECT_TRUE(reported.empty()) << back;
    // Unchanged, the same poll reads on.
    put(data + "new error\n");
    fp = Fingerprint{};
    r = poll(0, &st, std::nullopt, &fp);
    put(data + "new error\nmore error\n");
    again = poll(r.Offset, &st, r.Id, &fp);
    EXPECT_EQ(again.Status, TailStatus::Read) << back;
    EXPECT_EQ(reported, (Reports{{"more error", "error"}})) << back;
  }
}

TEST_F(TailFile, OffsetCountsCompleteLinesOnly) {
  const std::string complete = "first error\r\nno match\n  \t \nsecond CRITICAL, error too\n";
  put(complete + "incomplete error");
  State st(task_, &reported);  // one reader across the polls, as a worker has
  TailResult r = poll(0, &st);
  EXPECT_EQ(r.Status, TailStatus::Read);
  EXPECT_EQ(r.Offset, int64_t(complete.size()));  // LF and CR counted, the last line not
  EXPECT_EQ(reported, (Reports{{"first error", "error"}, {"second CRITICAL, error too", "error"}}));

  put(" now complete\r\n", true);
  int64_t size = int64_t(complete.size() + 16 + 15);
  r = poll(r.Offset, &st);
  EXPECT_EQ(r.Offset, size);
  EXPECT_EQ(reported, (Reports{{"incomplete error now complete", "error"}}));

  r = poll(r.Offset, &st);  // nothing new: nothing reported again
  EXPECT_EQ(r.Offset, size);
  EXPECT_TRUE(reported.empty());

  put("Critical", true);  // written in three pieces
  r = poll(r.Offset, &st);
  EXPECT_EQ(r.Offset, size);
  EXPECT_TRUE(reported.empty());
  put(" part\r", true);
  r = poll(r.Offset, &st);
  EXPECT_EQ(r.Offset, size);
  EXPECT_TRUE(reported.empty());
  put("\n", true);
  r = poll(r.Offset, &st);
  EXPECT_EQ(r.Offset, size + 15);
  EXPECT_EQ(reported, (Reports{{"Critical part", "critical"}}));
}

// Where reading starts: at the offset, wherever it falls. A file shorter
// than the offset was cut short in place: nothing is read and the caller is
// told, to look for where its lines went before reading it from 0.
TEST_F(TailFile, StartPosition) {
  const std::string content = "a error\nb error\n";  // 16 bytes
  const TailStatus read = TailStatus::Read, cut = TailStatus::Cut;
  struct Case {
    const char* What;
    std::string Content;
    int64_t LastOffset;
    TailStatus WantStatus;
    int64_t Want;
    Reports WantReports;
  } cases[] = {
      {"from the start", content, 0, read, 16, {{"a error", "error"}, {"b error", "error"}}},
      {"from a line start", content, 8, read, 16, {{"b error", "error"}}},
      {"from inside a line: its end is a line",
       content,
       2,
       read,
       16,
       {{"error", "error"}, {"b error", "error"}}},
      {"from inside a line: what is left may not match", content, 4, read, 16, {{"b error", "error"}}},
      {"same size: nothing read", content, 16, read, 16, {}},
      {"shorter by one: cut", content, 17, cut, 17, {}},
      {"much shorter: cut", content, 1 << 30, cut, 1 << 30, {}},
      {"emptied: cut", "", 16, cut, 16, {}},
      {"empty", "", 0, read, 0, {}},
      {"shorter, incomplete last line: cut", "error\npartial error", 100, cut, 100, {}},
  };
  for (const Case& c : cases) {
    put(c.Content);
    TailResult r = poll(c.LastOffset);
    EXPECT_EQ(r.Status, c.WantStatus) << c.What;
    EXPECT_EQ(r.Offset, c.Want) << c.What;
    EXPECT_EQ(reported, c.WantReports) << c.What;
  }
  // From 0, as the caller then reads it: complete lines only.
  put("error\npartial error");
  TailResult r = poll(0);
  EXPECT_EQ(r.Offset, 6);
  EXPECT_EQ(reported, (Reports{{"error", "error"}}));
}

TEST_F(TailFile, LinesAroundTheBlockBoundariesAndLongerThanABlock) {
  std::vector<size_t> lengths = {1, 5, 100, size_t{4096} * 3, 100000};
  for (size_t base : {size_t(4096), size_t(8192)})
    for (size_t l = base - 6; l <= base + 6; l++) lengths.push_back(l);
  int checked = 0;
  for (const std::string& prefix : {std::string(), std::string("skipped line\n")}) {
    for (const char* eol : {"\n", "\r\n"}) {
      for (size_t len : lengths) {
        if (len < 5) continue;
        // the keyword at the start, at the end, and across the first block boundary
        std::vector<size_t> spots = {0, len - 5};
        if (len > 4100) spots.push_back(4093);
        for (size_t at : spots) {
          std::string line(len, '.');
          line.replace(at, 5, "ERROR");
          std::string body = line + eol + "second error" + eol;
          put(prefix + "an old error\n" + body + "unfinished error");
          // Start after the prefix; blocks are counted from there.
          TailResult r = poll(int64_t(prefix.size()) + 13);
          std::string what = "line of " + std::to_string(len) + ", keyword at " + std::to_string(at) +
                             (prefix.empty() ? "" : ", after a prefix") + (eol[0] == '\r' ? ", CR LF" : "");
          EXPECT_EQ(r.Offset, int64_t(prefix.size() + 13 + body.size())) << what;
          ASSERT_EQ(reported.size(), 2u) << what;
          EXPECT_EQ(reported[0].first, line) << what;
          EXPECT_EQ(reported[1].first, "second error") << what;
          checked++;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

TEST_F(TailFile, LineOfSeveralMegabytes) {
  std::string big(3 << 20, 'x');
  big += " Critical";
  put("a\n" + big + "\nb\n");
  TailResult r = poll(0);
  EXPECT_EQ(r.Offset, int64_t(2 + big.size() + 1 + 2));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first.size(), big.size());
  EXPECT_EQ(reported[0].second, "critical");

  // Incomplete, it is neither tested nor counted, however long.
  put(big);
  r = poll(0);
  EXPECT_EQ(r.Offset, 0);
  EXPECT_TRUE(reported.empty());
  put("\n", true);
  r = poll(0);
  EXPECT_EQ(r.Offset, int64_t(big.size() + 1));
  EXPECT_EQ(reported.size(), 1u);
}

// Which file the offset belongs to. When the name names another file than
// the one the offset was reached in (the old one renamed away and a new one
// made, as logrotate's "create" does), nothing is read and the new file is
// named, for the watch loop to decide. The same file is read on from the
// offset; it is told cut when it is shorter, or no longer holds the bytes
// that were read before the offset (cut, then grown up to it or past it
// again).
TEST_F(TailFile, TheFileTheOffsetBelongsTo) {
  const std::string first = "old error\nold line\n";  // 19 bytes
  struct Case {
    const char* What;
    bool Replace;      // app.log renamed away, a new app.log made
    bool GiveId;       // the identity and fingerprint of the first read are handed over
    std::string Then;  // what app.log holds at the second read
    TailStatus WantStatus;
    int64_t Want;
    Reports WantReports;
  } cases[] = {
      {"replaced, grown past the offset",
       true,
       true,
       "new error\nnew line two\nmore\n",
       TailStatus::Other,
       19,
       {}},
      {"replaced, shorter than the offset", true, true, "new error\n", TailStatus::Other, 19, {}},
      {"the same file grown",
       false,
       true,
       first + "then error\n",
       TailStatus::Read,
       30,
       {{"then error", "error"}}},
      {"the same file cut and grown past the offset: cut",
       false,
       true,
       "cut error\nxxxxxxxxxxxxxxx\nlater error\n",
       TailStatus::Cut,
       19,
       {}},
      {"the same file rewritten, as long as the offset: cut",
       false,
       true,
       "new error\nnew line\n",
       TailStatus::Cut,
       19,
       {}},
      {"the same file cut shorter", false, true, "cut error\n", TailStatus::Cut, 19, {}},
      {"replaced, nothing handed over (a file just taken up): read from the offset",
       true,
       false,
       "new error\nnew line two\nmore\n",
       TailStatus::Read,
       28,
       {}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(fromUtf8(path_ + ".1"), ec);
    put(first);
    Fingerprint fp;
    TailResult r = poll(0, nullptr, std::nullopt, &fp);
    ASSERT_TRUE(r.Id) << c.What;
    platform::FileId byName;
    ASSERT_EQ(platform::fileIdentity(path_, byName), platform::StatResult::Ok);
    EXPECT_EQ(*r.Id, byName) << c.What;
    if (c.Replace) fs::rename(fromUtf8(path_), fromUtf8(path_ + ".1"));
    put(c.Then);
    Fingerprint fresh;
    TailResult again = poll(r.Offset, nullptr, c.GiveId ? r.Id : std::nullopt, c.GiveId ? &fp : &fresh);
    EXPECT_EQ(again.Status, c.WantStatus) << c.What;
    EXPECT_EQ(again.Offset, c.Want) << c.What;
    EXPECT_EQ(reported, c.WantReports) << c.What;
    ASSERT_EQ(platform::fileIdentity(path_, byName), platform::StatResult::Ok);
    EXPECT_EQ(again.Id, byName) << c.What;  // the file opened is named
    EXPECT_EQ(again.Id == r.Id, !c.Replace) << c.What;
  }
}

// A followed file renamed away is found by its identity and read on from
// the offset, but only while it is the file that was read: one cut shorter,
// rewritten before the offset, or gone is left alone.
TEST_F(TailFile, ARenamedFileIsFoundByItsIdentity) {
  const std::string first = "old error\nold line\n";  // 19 bytes
  struct Case {
    const char* What;
    std::string Then;  // what the renamed file holds when it is looked for ("" removes it)
    bool ElsewhereDir = false;
    TailStatus WantStatus;
    int64_t Want;
    Reports WantReports;
  } cases[] = {
      {"grown after the rename",
       first + "last error\npart",
       false,
       TailStatus::Read,
       30,
       {{"last error", "error"}}},
      {"not grown", first, false, TailStatus::Read, 19, {}},
      {"cut shorter", "old\n", false, TailStatus::Missing, 19, {}},
      {"other bytes before the offset",
       "new error\nnew line\nmore error\n",
       false,
       TailStatus::Missing,
       19,
       {}},
      {"deleted", "", false, TailStatus::Missing, 19, {}},
#ifdef _WIN32
      // A file ID names the file anywhere on its volume.
      {"moved to another directory",
       first + "last error\n",
       true,
       TailStatus::Read,
       30,
       {{"last error", "error"}}},
#else
      // Only the directory it was in is searched.
      {"moved to another directory", first + "last error\n", true, TailStatus::Missing, 19, {}},
#endif
  };
  std::string moved = path_ + ".1";
  std::string away = dir_.at("sub");
  fs::create_directory(fromUtf8(away));
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(fromUtf8(moved), ec);
    fs::remove(fromUtf8(away + "/app.log.1"), ec);
    put(first);
    Fingerprint fp;
    TailResult r = poll(0, nullptr, std::nullopt, &fp);
    ASSERT_TRUE(r.Id) << c.What;
    fs::rename(fromUtf8(path_), fromUtf8(moved));
    put("a new file error\n");  // under the old name: never read here
    if (c.Then.empty()) {
      fs::remove(fromUtf8(moved));
    } else {
      ASSERT_TRUE(testdir::writeBytes(fromUtf8(moved), c.Then, false));
      if (c.ElsewhereDir) fs::rename(fromUtf8(moved), fromUtf8(away + "/app.log.1"));
    }
    State st(task_, &reported);
    reported.clear();
    TailResult again = st.R.readMoved(dir_.at(""), *r.Id, r.Offset, fp);
    EXPECT_EQ(again.Status, c.WantStatus) << c.What;
    EXPECT_EQ(again.Offset, c.Want) << c.What;
    EXPECT_EQ(reported, c.WantReports) << c.What;
  }
}

TEST_F(TailFile, WhatCannotBeOpenedKeepsTheOffset) {
  platform::FileId id{7, 9};
  TailResult r = poll(123, nullptr, id);
  EXPECT_EQ(r.Status, TailStatus::Missing);
  EXPECT_EQ(r.Offset, 123);
  EXPECT_EQ(r.Id, id);                    // and the file it belongs to
  fs::create_directory(fromUtf8(path_));  // a directory at the followed path
  r = poll(77);
  EXPECT_EQ(r.Status, TailStatus::Missing);
  EXPECT_EQ(r.Offset, 77);
  r = poll(0);
  EXPECT_EQ(r.Status, TailStatus::Missing);
  EXPECT_EQ(r.Offset, 0);
  EXPECT_TRUE(reported.empty());
}

TEST_F(TailFile, EmptyKeywordsNeverMatchButLinesAreCounted) {
  task_.Keywords = {"", ""};
  put("error\n\nanything\n");
  TailResult r = poll(0);
  EXPECT_EQ(r.Offset, 16);
  EXPECT_TRUE(reported.empty());
  task_.Keywords = {"", "Error", ""};
  r = poll(0);
  EXPECT_EQ(r.Offset, 16);
  EXPECT_EQ(reported, (Reports{{"error", "Error"}}));
}

// A reporter that appends to the file while the poll that reports is reading it.
struct Grower {
  std::string Path;
  int Appends = 0;
  void operator()() {
    if (Appends >= 3) return;  // bounded, so that a reader without a limit still ends
    std::ofstream out(fromUtf8(Path), std::ios::binary | std::ios::app);
    out << (Appends++ == 0 ? "or\n" : "grown error\n");
  }
};

// A poll reads no further than the size the file had when it was opened:
// what is appended meanwhile, including the end of a line that was
// incomplete at the open, is read whole and once by the next poll.
TEST_F(TailFile, ReadsNoFurtherThanTheSizeAtOpen) {
  const std::string complete = "one error\n" + std::string(5000, 'x') + "\ntwo error\n";
  put(complete + "partial err");
  Grower grower{path_};
  State kept(task_, &reported);
  kept.Sink.After = [&] { grower(); };
  reported.clear();
  Fingerprint fp;
  TailResult r = kept.R.readOn(path_, 0, std::nullopt, fp);
  EXPECT_EQ(grower.Appends, 2);  // one append per report, both made during the poll
  EXPECT_EQ(reported, (Reports{{"one error", "error"}, {"two error", "error"}}));
  EXPECT_EQ(r.Offset, int64_t(complete.size()));

  r = poll(r.Offset, &kept);
  EXPECT_EQ(reported, (Reports{{"partial error", "error"}, {"grown error", "error"}}));
  EXPECT_EQ(r.Offset, int64_t(complete.size() + 14 + 12));
}

// What the system can do to a read that a real file cannot be made to do on
// demand: refuse the open, the size or the seek, give short reads, fail a
// read partway. A refusal keeps the offset and reads nothing; short reads
// change nothing; a read failing partway keeps what was read whole, and the
// next poll reads on from there: over the two polls every matching line is
// reported once, in order. No handle is left open. The same for a UTF-16
// file, where a short read may end in the middle of a code unit or of a
// surrogate pair.
TEST(TailOnAMadeUpFileSystem, FailuresLoseAndDoubleNothing) {
  enum class After { Start, Between, End };  // where the first poll leaves the offset
  struct Case {
    const char* What;
    void (*Set)(fakefs::Node&);
    TailStatus FirstStatus;
    After First;
  } cases[] = {
      {"not opened", [](fakefs::Node& n) { n.Unreadable = true; }, TailStatus::Missing, After::Start},
      {"no size", [](fakefs::Node& n) { n.SizeFails = true; }, TailStatus::Missing, After::Start},
      {"seek refused", [](fakefs::Node& n) { n.SeekFails = true; }, TailStatus::Read, After::Start},
      {"the first read fails", [](fakefs::Node& n) { n.ReadsLeft = 0; }, TailStatus::Read, After::Start},
      {"reads of 1 byte", [](fakefs::Node& n) { n.ReadMax = 1; }, TailStatus::Read, After::End},
      {"reads of 3 bytes", [](fakefs::Node& n) { n.ReadMax = 3; }, TailStatus::Read, After::End},
      {"reads of 7 bytes", [](fakefs::Node& n) { n.ReadMax = 7; }, TailStatus::Read, After::End},
      // The first read after the offset was set is of the first two bytes
      // (the mark), then the first block.
      {"a read fails after the first block", [](fakefs::Node& n) { n.ReadsLeft = 2; }, TailStatus::Read,
       After::Between},
      {"a read fails after 20 short ones",
       [](fakefs::Node& n) {
         n.ReadMax = 5;
         n.ReadsLeft = 20;
       },
       TailStatus::Read, After::Between},
  };
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  t.Keywords = {"error"};
  for (bool utf16 : {false, true}) {
    std::string data = utf16 ? "\xFF\xFE" : "";
    std::string firstLineEnd;
    Reports all;
    for (int i = 0; i < 400; i++) {
      std::string line =
          "line " + std::to_string(i) + (i % 3 == 0 ? " error" : " fine") + (i % 5 ? "" : " 😀");
      std::string text = line + (i % 2 ? "\r\n" : "\n");
      data += utf16 ? reference::utf16Bytes(reference::toUtf16(text), false) : text;
      if (i == 0) firstLineEnd = data;
      if (i % 3 == 0) all.emplace_back(line, "error");
    }
    // Whether off is just after a line feed.
    auto lineEnd = [&](int64_t off) {
      return utf16 ? data.compare(size_t(off) - 2, 2, std::string("\n\0", 2)) == 0
                   : data[size_t(off) - 1] == '\n';
    };
    for (const Case& c : cases) {
      for (int64_t start : {int64_t(0), int64_t(firstLineEnd.size())}) {
        fakefs::FakeFs fs;
        fs.dir(".");
        fs.append("app.log", data, 1);
        Reports got;
        Capture sink(&got);
        TailReader reader(fs, t, sink);
        Fingerprint fp;
        std::string at = std::string(c.What) + ", from " + std::to_string(start) + (utf16 ? ", UTF-16" : "");
        c.Set(fs.at("app.log"));
        TailResult r = reader.readOn("app.log", start, std::nullopt, fp);
        EXPECT_EQ(r.Status, c.FirstStatus) << at;
        EXPECT_EQ(fs.openHandles(), 0u) << at;
        // A UTF-16 file read from its start is read past its mark at least.
        int64_t begun = utf16 && start == 0 && c.First != After::Start ? 2 : start;
        switch (c.First) {
          case After::Start: EXPECT_EQ(r.Offset, start) << at; break;
          case After::End: EXPECT_EQ(r.Offset, int64_t(data.size())) << at; break;
          case After::Between:
            EXPECT_GT(r.Offset, begun) << at;
            EXPECT_LT(r.Offset, int64_t(data.size())) << at;
            EXPECT_TRUE(lineEnd(r.Offset)) << at;
            break;
        }
        fakefs::Node& n = fs.at("app.log");
        n.Unreadable = n.SizeFails = n.SeekFails = false;
        n.ReadsLeft = -1;
        n.ReadMax = 0;
        r = reader.readOn("app.log", r.Offset, r.Id, fp);
        EXPECT_EQ(r.Status, TailStatus::Read) << at;
        EXPECT_EQ(r.Offset, int64_t(data.size())) << at;
        EXPECT_EQ(fs.openHandles(), 0u) << at;
        Reports want(all.begin() + (start > 0 ? 1 : 0), all.end());
        EXPECT_EQ(got, want) << at;
      }
    }
  }
}

}  // namespace

// Lines holding the two characters whose lowercase form is ASCII (U+0130,
// U+212A), or other non-ASCII text, at every place around the end of the
// first 4 KiB block: each is tested once, whole, and reading goes on.
TEST_F(TailFile, SpecialCharactersAcrossTheBlockBoundary) {
  struct Case {
    const char* What;
    std::string Line;
    bool Matches;  // for the keyword "kist" (K is U+212A in one case)
  } cases[] = {
      {"dotted capital I", "x \xC4\xB0stanbul \xC5\x9Fubesi, i\xC5\x9Flem tamam", false},
      {"Kelvin sign", "x 300 \xE2\x84\xAAIST reading is fine", true},
      {"two-byte text",
       "x \xC3\x9C"
       "berpr\xC3\xBC"
       "fung abgeschlossen",
       false},
  };
  task_.Keywords = {"kist", "error"};
  for (const Case& c : cases) {
    for (size_t lead = 4096 - c.Line.size() - 2; lead < 4096 + 2; lead++) {
      std::string head(lead - 1, 'a');
      head += '\n';
      std::string data = head + c.Line + "\n" + "then an error\n";
      put(data);
      TailResult r = poll(0);
      EXPECT_EQ(r.Offset, int64_t(data.size())) << c.What << ", lead " << lead;
      Reports want;
      if (c.Matches) want.push_back({c.Line, "kist"});
      want.push_back({"then an error", "error"});
      EXPECT_EQ(reported, want) << c.What << ", lead " << lead;
    }
  }
}

using reference::utf16File;

// A UTF-16 file written in two parts, split at any byte (in the middle of a
// code unit, of a surrogate pair, of the mark, of a line longer than a
// block) with a poll between them: every complete line is reported once,
// converted to UTF-8, and the offset always lies at a code unit.
TEST_F(TailFile, Utf16LinesSplitAnywhere) {
  task_.Keywords = {"error", "critical", "ошибка", "错误"};
  std::vector<uint16_t> units;
  Reports want;
  auto line = [&](std::vector<uint16_t> u, const char* keyword) {
    units.insert(units.end(), u.begin(), u.end());
    u.resize(u.size() - 1);  // the line feed
    if (keyword) want.emplace_back(std::string(trim(reference::fromUtf16(u))), keyword);
  };
  auto text = [](std::string_view utf8) { return reference::toUtf16(utf8); };
  line(text("first Error\r\n"), "error");
  line(text("no match\n"), nullptr);
  line(text("ОШИБКА в строке\r\n"), "ошибка");
  line(text("  错误 😀 here \n"), "错误");
  line(text(std::string(3000, 'x') + " critical\n"), "critical");  // crosses the first block
  std::vector<uint16_t> lone = text("lone ");
  lone.push_back(0xD83D);  // a high surrogate without its partner
  for (uint16_t u : text(" error\n")) lone.push_back(u);
  line(lone, "error");
  line(text("\n"), nullptr);
  const size_t complete = units.size();
  for (uint16_t u : text("unfinished error")) units.push_back(u);
  ASSERT_EQ(want[3].first.size(), 3009u);
  ASSERT_EQ(want[4].first, "lone \xEF\xBF\xBD error");

  for (bool big : {false, true}) {
    const std::string data = utf16File(units, big);
    const int64_t end = int64_t(2 + 2 * complete);
    std::vector<size_t> splits;
    for (size_t s = 0; s < 200; s++) splits.push_back(s);
    for (size_t s = 4080; s < 4110; s++) splits.push_back(s);
    for (size_t s = data.size() - 40; s <= data.size(); s++) splits.push_back(s);
    for (size_t split : splits) {
      std::string at =
          std::string(big ? "big-endian" : "little-endian") + ", split at " + std::to_string(split);
      put(data.substr(0, split));
      State st(task_, &reported);
      Fingerprint fp = startFingerprint();
      TailResult first = poll(0, &st, std::nullopt, &fp);
      Reports got = reported;
      EXPECT_EQ(first.Offset % 2, 0) << at;
      if (split >= 2) {
        EXPECT_EQ(fp.Enc, big ? TextEncoding::Utf16BE : TextEncoding::Utf16LE) << at;
      }
      put(data.substr(split), true);
      TailResult second = poll(first.Offset, &st, first.Id, &fp);
      got.insert(got.end(), reported.begin(), reported.end());
      EXPECT_EQ(second.Status, TailStatus::Read) << at;
      EXPECT_EQ(second.Offset, end) << at;
      ASSERT_EQ(got, want) << at;
    }
  }
}

// When the mark is read: once, at the first read after the offset was set
// anew, however the file was found then; a file shorter than the mark is
// asked again at the next poll; a poll that reads on never asks.
TEST_F(TailFile, Utf16TheMarkDecidesOnceTheOffsetIsSet) {
  const std::string old = utf16File("old error\n", false);
  struct Case {
    const char* What;
    std::string Before;    // the file at the first poll
    int64_t Offset;        // the offset given to it
    int64_t WantOffset;    // after it
    TextEncoding WantEnc;  // after it
    std::string Append;    // then
    Reports Want;          // what the second poll reports
    size_t Known = 0;      // the bytes before the offset its fingerprint knows (0: none, unknown)
  } cases[] = {
      {"taken up at its size",
       old,
       int64_t(old.size()),
       int64_t(old.size()),
       TextEncoding::Utf16LE,
       reference::utf16Bytes(reference::toUtf16("new error\n"), false),
       {{"new error", "error"}}},
      {"taken up at an odd size: back to the unit's start",
       old + "X",
       int64_t(old.size() + 1),
       int64_t(old.size()),
       TextEncoding::Utf16LE,
       std::string(1, '\0') + reference::utf16Bytes(reference::toUtf16("new error\n"), false),
       {{"Xnew error", "error"}}},
      {"taken up at an odd size, the bytes before it known: back to the unit's start, checked there",
       old + "X",
       int64_t(old.size() + 1),
       int64_t(old.size()),
       TextEncoding::Utf16LE,
       std::string(1, '\0') + reference::utf16Bytes(reference::toUtf16("new error\n"), false),
       {{"Xnew error", "error"}},
       5},
      {"half a mark: asked again",
       "\xFF",
       1,
       1,
       TextEncoding::Undecided,
       "\xFE" + reference::utf16Bytes(reference::toUtf16("one error\n"), false),
       {{"one error", "error"}}},
      {"one byte that begins no mark: bytes at once",
       "\n",
       0,
       1,
       TextEncoding::Bytes,
       "one error\n",
       {{"one error", "error"}}},
      {"empty: asked again",
       "",
       0,
       0,
       TextEncoding::Undecided,
       utf16File("one error\n", true),
       {{"one error", "error"}}},
      {"the mark alone: read past it",
       "\xFE\xFF",
       0,
       2,
       TextEncoding::Utf16BE,
       reference::utf16Bytes(reference::toUtf16("one error\n"), true),
       {{"one error", "error"}}},
      {"a UTF-8 mark is text",
       "\xEF\xBB\xBF",
       0,
       0,
       TextEncoding::Bytes,
       "first error\n",
       {{"\xEF\xBB\xBF"
         "first error",
         "error"}}},
      {"no mark: bytes, even when it looks like UTF-16",
       std::string("e\0", 2),
       0,
       0,
       TextEncoding::Bytes,
       std::string("r\0r\0o\0r\0\n\0plain error\n", 22),
       {{std::string("\0plain error", 12), "error"}}},
  };
  for (const Case& c : cases) {
    put(c.Before);
    State st(task_, &reported);
    Fingerprint fp;
    if (c.Known > 0) {
      fp.Known = true;
      fp.Len = uint8_t(c.Known);
      std::memcpy(fp.Bytes, c.Before.data() + c.Offset - int64_t(c.Known), c.Known);
    }
    TailResult r = poll(c.Offset, &st, std::nullopt, &fp);
    EXPECT_EQ(r.Status, TailStatus::Read) << c.What;
    EXPECT_EQ(r.Offset, c.WantOffset) << c.What;
    EXPECT_EQ(fp.Enc, c.WantEnc) << c.What;
    EXPECT_TRUE(reported.empty()) << c.What;
    put(c.Append, true);
    r = poll(r.Offset, &st, r.Id, &fp);
    EXPECT_EQ(reported, c.Want) << c.What;
  }
}

// Read on, a UTF-16 file is not asked again: its first bytes changed in
// place do not make it bytes. Cut and written again as UTF-8, it is read
// from its start as UTF-8.
TEST_F(TailFile, Utf16DecidedAgainOnlyAfterACut) {
  std::string lines;
  for (int i = 0; i < 10; i++) lines += "line " + std::to_string(i) + " error\r\n";
  std::string data = utf16File(lines, false);
  put(data);
  State st(task_, &reported);
  Fingerprint fp = startFingerprint();
  TailResult r = poll(0, &st, std::nullopt, &fp);
  EXPECT_EQ(reported.size(), 10u);
  std::string changed =
      "ab" + data.substr(2) + reference::utf16Bytes(reference::toUtf16("more error\n"), false);
  put(changed);
  r = poll(r.Offset, &st, r.Id, &fp);
  EXPECT_EQ(r.Status, TailStatus::Read);
  EXPECT_EQ(reported, (Reports{{"more error", "error"}}));

  put("plain error\n");
  r = poll(r.Offset, &st, r.Id, &fp);
  EXPECT_EQ(r.Status, TailStatus::Cut);
  fp = startFingerprint();
  r = poll(0, &st, r.Id, &fp);
  EXPECT_EQ(fp.Enc, TextEncoding::Bytes);
  EXPECT_EQ(r.Offset, 12);
  EXPECT_EQ(reported, (Reports{{"plain error", "error"}}));
}

namespace {

// The made-up file system, counting the bytes its reads give.
struct CountingFs final : fakefs::FakeFs {
  int64_t Given = 0;
  int64_t read(platform::File f, char* buf, size_t len) override {
    int64_t n = FakeFs::read(f, buf, len);
    if (n > 0) Given += n;
    return n;
  }
};

// A task's reader of "app.log" with a given bound, as the watch loop
// drives it: the offset, fingerprint and identity carried from poll to
// poll, and the end of each poll told. Unfinished lines are kept from
// 1000 bytes on unless told otherwise, so that the lines here, shorter
// than the reader's own threshold, test the keeping.
struct Follow {
  CountingFs Fs;
  Reports Got;
  Capture Sink{&Got};
  Task T;
  TailReader R;
  int64_t Offset = 0;
  Fingerprint Fp = startFingerprint();
  std::optional<platform::FileId> Id;
  Follow(Task t, size_t bound, size_t carryFrom = 1000) : T(std::move(t)), R(Fs, T, Sink, bound, carryFrom) {
    Fs.dir(".");
    Fs.file({"app.log"});
  }
  TailResult poll() {
    TailResult r = R.readOn("app.log", Offset, Id, Fp);
    if (r.Status == TailStatus::Read) {
      Offset = r.Offset;
      Id = r.Id;
    }
    R.pollEnded();
    return r;
  }
};

// A line longer than the bound as it is shown, by the reference's reading
// of its characters: cut at the bound, back to the start of a character the
// bound cuts, then the mark.
std::string shownLine(const std::string& line, size_t bound) {
  if (line.size() <= bound) return line;
  size_t keep = bound;
  for (const reference::Span& c : reference::chars(line))
    if (c.At < bound && c.At + c.Len > bound) keep = c.At;
  return line.substr(0, keep) + "... [" + std::to_string(line.size() - keep) + " bytes left out]";
}

// The first keyword in list order whose lowercase form is in the line's,
// by the reference lowercasing.
const std::string* firstKeyword(const Task& t, const std::string& line) {
  std::string lower = reference::lower(line);
  for (const std::string& k : t.Keywords)
    if (!k.empty() && lower.find(reference::lower(k)) != std::string::npos) return &k;
  return nullptr;
}

std::string utf16Of(std::string_view utf8) { return reference::utf16Bytes(reference::toUtf16(utf8), false); }

}  // namespace

// A line longer than the bound, appended in pieces with a poll after each:
// until its line feed comes nothing is reported and the offset stays at its
// start; no poll reads again what an earlier one read (each reads what was
// appended, and the bytes before the offset and before the end of what was
// read, to check them); then it is reported once, as its first part and the
// mark, under the first keyword in list order found anywhere in it: at its
// start, its end, across the bound, across the border of two polls' reads
// or of two blocks, in a character cut by a read. The same in UTF-16, where
// the bound counts the converted bytes and reads end in the middle of a
// code unit.
TEST(TailLongLine, SearchedWholeReadOnceShownInPart) {
  constexpr size_t bound = 5000;
  constexpr size_t len = 20000;
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  // "\xFF" is found only where a byte begins no character: never in these
  // lines, unless a character cut by a read were taken for such bytes.
  t.Keywords = {"error", "critical", "kist", "ошибка", "kkkkkk", "\xFF"};
  // The line: len bytes of Fill with words put in at places; polls after
  // each split.
  struct Case {
    std::string What;
    std::vector<std::pair<size_t, std::string>> Put;
    std::vector<size_t> Splits;
    std::string Fill = ".";
  };
  const std::string kelvin = "\xE2\x84\xAA";  // U+212A, whose lowercase form is "k"
  std::vector<Case> cases = {
      {"at its start", {{0, "ERROR"}}, {3000, 9000}},
      {"at its end", {{len - 8, "CRITICAL"}}, {3000, 9000, len - 4}},
      {"none", {}, {3000, 9000}},
      {"within the bound, one poll", {{100, "error"}}, {len - 1}},
      {"the first in list order past the bound wins over one held",
       {{10, "critical"}, {15000, "error"}},
       {6000, 16000}},
      {"a later one in list order past the bound does not",
       {{10, "critical"}, {15000, "kist"}},
       {6000, 16000}},
      {"two past the bound, the first in list order last", {{7000, "kist"}, {19000, "Error"}}, {8000}},
      {"non-ASCII across a poll's border", {{9990, "ОШИБКА"}}, {9996}},
      {"U+212A across a poll's border, its bytes cut", {{11000, "\xE2\x84\xAAIST"}}, {11001, 11002}},
      {"a character cut by the bound", {{bound - 1, "\xC3\xA9"}, {12000, "error"}}, {7000}},
      {"a character cut by the bound, four bytes", {{bound - 3, "\xF0\x9F\x98\x80"}}, {7000}},
      {"bytes at the bound that begin no character",
       {{bound - 1, "\xC3."}, {bound + 5, "\xE0\x80."}},
       {7000}},
      // Six characters of three bytes each for the six bytes of the form.
      {"U+212A six times across a poll's border",
       {{11000, kelvin + kelvin + kelvin + kelvin + kelvin + kelvin}},
       {11016}},
      {"two-byte characters cut by reads and blocks", {}, {6001, 9000, 9003, 12001}, "\xC3\xA9"},
  };
  // Across the bound, and across the borders of polls' reads and of
  // blocks, at every place.
  for (size_t at = bound - 9; at <= bound + 1; at++)
    cases.push_back({"across the bound", {{at, "critical"}}, {7000}});
  for (size_t at = 9992; at <= 10001; at++)
    cases.push_back({"across a poll's border", {{at, "critical"}}, {3000, 10000, 10001}});
  for (size_t at = 4096 * 3 - 20; at <= 4096 * 3 + 2; at++)
    cases.push_back({"near a block's border", {{at, "critical"}}, {2000}});

  for (bool utf16 : {false, true}) {
    for (const Case& c : cases) {
      std::string line;
      while (line.size() < len) line += c.Fill;
      for (const auto& [at, word] : c.Put) line.replace(at, word.size(), word);
      // Bytes that are not UTF-8 have no UTF-16 form.
      if (utf16 && reference::fromUtf16(reference::toUtf16(line)) != line) continue;
      const std::string at = c.What + " (" + std::to_string(c.Put.empty() ? 0 : c.Put[0].first) + ")" +
                             (utf16 ? ", UTF-16" : "");
      Follow f(t, bound);
      auto text = [&](std::string_view s) { return utf16 ? utf16Of(s) : std::string(s); };
      f.Fs.append("app.log", (utf16 ? "\xFF\xFE" : "") + text("start\n"), 1);
      ASSERT_EQ(f.poll().Status, TailStatus::Read) << at;
      const int64_t lineStart = f.Offset;
      // A UTF-16 read ends in the middle of a code unit: one byte more.
      std::string raw = text(line);
      std::vector<size_t> cuts;
      for (size_t s : c.Splits)
        cuts.push_back(utf16 ? 2 * reference::toUtf16(line.substr(0, s)).size() + 1 : s);
      size_t done = 0;
      int polls = 1;
      for (size_t cut : cuts) {
        f.Fs.append("app.log", raw.substr(done, cut - done), 2);
        done = cut;
        f.poll();
        polls++;
        EXPECT_EQ(f.Offset, lineStart) << at;
        EXPECT_TRUE(f.Got.empty()) << at;
      }
      f.Fs.append("app.log", raw.substr(done) + text("\nafter error\n"), 3);
      f.poll();
      polls++;
      EXPECT_EQ(f.Offset, int64_t(f.Fs.at("app.log").Bytes.size())) << at;
      Reports want;
      if (const std::string* k = firstKeyword(t, line)) want.emplace_back(shownLine(line, bound), *k);
      want.emplace_back("after error", "error");
      EXPECT_EQ(f.Got, want) << at;
      // Each poll reads what is new, and at most twice the fingerprint's
      // bytes to check the file (and two for the mark).
      EXPECT_LE(f.Fs.Given,
                int64_t(f.Fs.at("app.log").Bytes.size()) + polls * int64_t(2 * fingerprintMax) + 2)
          << at;
    }
  }
}

// What was kept of an incomplete line belongs to its file, offset and
// fingerprint. Read on where the file went after a rename, it is used; the
// file cut in place, or another file in its place however alike, or a poll
// that did not read the file, and the line is read again from the offset,
// as its bytes now are. A line shorter than the threshold is not kept: cut
// inside it and written on past it with a line feed in the middle, the
// same bytes at both ends of what was read, the file is read again and the
// two lines are told apart.
TEST(TailLongLine, KeptOnlyForItsFileAndOffset) {
  constexpr size_t bound = 5000;
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  t.Keywords = {"error", "critical"};
  // Read up to here at the first poll: an incomplete line with "error".
  std::string first(8000, '.');
  first.replace(100, 5, "error");
  // The same length and last bytes, another keyword.
  std::string alike(8000, '.');
  alike.replace(4000, 8, "critical");
  std::string other(9000, '-');
  other.replace(50, 8, "critical");
  const std::string rest(3000, '+');
  struct Case {
    const char* What;
    std::function<TailResult(Follow&)> Then;  // after the first poll; the last read
    Reports Want;                             // what the last read reports
    bool ReadAgain;                           // whether it reads the line's bytes again
    size_t CarryFrom = 1000;                  // the reader's threshold for keeping a line
  } cases[] = {
      {"renamed away, read on where it went",
       [&](Follow& f) {
         f.Fs.rename("app.log", "app.log.1");
         f.Fs.append("app.log.1", rest + "\n", 2);
         return f.R.readMoved(".", *f.Id, f.Offset, f.Fp);
       },
       {{shownLine(first + rest, bound), "error"}},
       false},
      {"cut in place, written past the line again with other bytes",
       [&](Follow& f) {
         f.Fs.at("app.log").Bytes = "start\n" + other + "\n";
         return f.poll();
       },
       {{shownLine(other, bound), "critical"}},
       true},
      {"cut shorter than what was read of the line",
       [&](Follow& f) {
         f.Fs.at("app.log").Bytes = "start\nshort critical\n";
         return f.poll();
       },
       {{"short critical", "critical"}},
       false},
      {"another file in its place, with the same bytes before the offset and at the line's end",
       [&](Follow& f) {
         f.Fs.replace("app.log", "start\n" + alike + rest + "\n", 2);
         EXPECT_EQ(f.R.readOn("app.log", f.Offset, f.Id, f.Fp).Status, TailStatus::Other);
         return f.R.readCopy("app.log", f.Offset, f.Fp);
       },
       {{shownLine(alike + rest, bound), "critical"}},
       true},
      {"shorter than the threshold, cut inside it, a line feed between ends alike",
       [&](Follow& f) {
         f.Fs.at("app.log").Bytes =
             "start\n" + first.substr(0, 4000) + "\n" + std::string(3999, '.') + rest + "\n";
         return f.poll();
       },
       {{first.substr(0, 4000), "error"}},
       true,
       carryOverMin},
      {"a poll that did not read it",
       [&](Follow& f) {
         f.R.pollEnded();
         f.Fs.append("app.log", rest + "\n", 2);
         return f.poll();
       },
       {{shownLine(first + rest, bound), "error"}},
       true},
      {"read on",
       [&](Follow& f) {
         f.Fs.append("app.log", rest + "\n", 2);
         return f.poll();
       },
       {{shownLine(first + rest, bound), "error"}},
       false},
      // Its record is not written when it ends: the offset stays before it
      // and nothing is kept of it; written at the next poll, it is reported
      // once.
      {"its record not written when it ends, then written",
       [&](Follow& f) {
         f.Fs.append("app.log", rest + "\nafter error\n" + first, 2);
         f.Sink.Written = [] { return false; };
         TailResult held = f.poll();
         EXPECT_EQ(held.Offset, 6);
         EXPECT_EQ(held.Waiting, 2);  // it and the line after it
         EXPECT_EQ(f.R.takeWaiting(), 2);
         EXPECT_TRUE(f.Got.empty());
         f.Sink.Written = nullptr;
         return f.poll();
       },
       {{shownLine(first + rest, bound), "error"}, {"after error", "error"}},
       true},
  };
  for (const Case& c : cases) {
    Follow f(t, bound, c.CarryFrom);
    f.Fs.append("app.log", "start\n" + first, 1);
    f.poll();
    ASSERT_EQ(f.Offset, 6) << c.What;
    ASSERT_TRUE(f.Got.empty()) << c.What;
    int64_t before = f.Fs.Given;
    TailResult r = c.Then(f);
    EXPECT_EQ(r.Status, TailStatus::Read) << c.What;
    EXPECT_EQ(f.Got, c.Want) << c.What;
    int64_t given = f.Fs.Given - before;
    if (c.ReadAgain) {
      EXPECT_GE(given, int64_t(first.size())) << c.What;
    } else {
      EXPECT_LE(given, int64_t(rest.size() + 1 + 4 * fingerprintMax)) << c.What;
    }
  }
}

// A matching line whose record is not written stops the offset at its
// start, wherever it lies: the first line of a read, a line across a
// block's end, a line longer than the bound read in one poll, a line after
// that in the same block; the matching lines after it are counted as
// waiting, not reported. The next poll, its record written, reports it
// and the rest once each. Bytes and UTF-16 alike. Nothing is kept of the
// incomplete line the read ends in: taken for a line at the offset that
// stayed, it would stand in for the first bytes of the line there (their
// last bytes are alike).
TEST(TailHeldLine, StopsTheOffsetAtItsStart) {
  constexpr size_t bound = 5000;
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  t.Keywords = {"error"};
  std::string across(4400, '-');  // from near the start past the first block
  across.replace(3000, 5, "error");
  std::string longer(12000, '.');  // past the bound and over several blocks
  longer.replace(7000, 5, "error");
  const std::string first = std::string(70, '=') + " first error";
  const std::string unfinished = "#" + std::string(69, '=');
  const std::vector<std::string> lines = {first, "plain", across, longer, "last error"};
  const std::vector<size_t> matching = {0, 2, 3, 4};
  std::vector<size_t> starts;  // of each line, in the text after "start\n"
  std::string text;
  for (const std::string& l : lines) {
    starts.push_back(text.size());
    text += l + "\n";
  }
  Reports all;
  for (size_t i : matching) all.emplace_back(shownLine(lines[i], bound), "error");

  for (bool utf16 : {false, true}) {
    // The file's offset of the text offset n (ASCII text).
    auto raw = [&](size_t n) { return utf16 ? 2 + 2 * int64_t(6 + n) : int64_t(6 + n); };
    for (size_t written = 0; written < matching.size(); written++) {
      const std::string at =
          "the records of " + std::to_string(written) + " lines written" + (utf16 ? ", UTF-16" : "");
      Follow f(t, bound);
      f.Fs.append("app.log", utf16 ? "\xFF\xFE" + utf16Of("start\n") : "start\n", 1);
      f.poll();
      ASSERT_EQ(f.Offset, raw(0)) << at;
      f.Fs.append("app.log", utf16 ? utf16Of(text + unfinished) : text + unfinished, 2);
      size_t taken = 0;
      f.Sink.Written = [&] { return taken++ < written; };
      TailResult r = f.poll();
      EXPECT_EQ(r.Offset, raw(starts[matching[written]])) << at;
      EXPECT_EQ(r.Waiting, int64_t(matching.size() - written)) << at;
      EXPECT_EQ(f.Got, Reports(all.begin(), all.begin() + long(written))) << at;
      f.Sink.Written = nullptr;
      r = f.poll();
      EXPECT_EQ(r.Offset, raw(text.size())) << at;
      EXPECT_EQ(r.Waiting, 0) << at;
      EXPECT_EQ(f.Got, all) << at;
    }
  }
}
