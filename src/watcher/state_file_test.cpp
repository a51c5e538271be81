#include "watcher/state_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Fingerprint bytesOf(std::string_view s, TextEncoding enc = TextEncoding::Undecided) {
  Fingerprint fp;
  fp.Enc = enc;
  fp.Known = true;
  fp.Len = uint8_t(s.size());
  std::copy(s.begin(), s.end(), fp.Bytes);
  return fp;
}

// Two tasks: one following a file with everything a task keeps, names
// holding the characters the format escapes; one that has found nothing.
std::vector<SavedTask> sample(int64_t nowMs) {
  platform::FileId a{7, 42, 1765900000123456789}, b{7, 43, 0}, c{8, 1, 5};
  SavedTask full;
  full.Name = "Web\tfront \\ end";
  full.Pattern = "/var/log/nginx/access.log*";
  full.PolledAtMs = 1765960000000;
  std::string before(64, 'x');
  before[0] = '\n';
  before[63] = '\0';
  LeftFile left{b,    "/var/log/nginx/access.log.1",          "/var/log/nginx",
                4096, bytesOf("line\n", TextEncoding::Bytes), 5000,
                nowMs};
  LeftFile unnamed{c, "", "/var/log/nginx", 10, Fingerprint{}, 10, nowMs};
  full.Kept.File = Followed("/var/log/nginx/access.log\nodd", 123456, bytesOf(before, TextEncoding::Utf16LE),
                            a, {b, c}, {left, unnamed});
  full.Kept.PreviousComplete = true;
  Seen s1{"/var/log/nginx/access.log\nodd", {123456, 1765960000000000001, false, true, a}};
  Seen s2{"/var/log/nginx/access.log.2.gz", {99, -5, false, false, {}}};
  Seen s3{"/var/log/nginx/sub", {0, 0, true, true, c}};
  full.Kept.Previous = {s1, s2, s3};
  full.Counts = {10, 2000, 3, 1, 1765960000123, {{"error", 5}, {"tab\tkw \\ \n", 2}}};
  SavedTask empty;
  empty.Name = "Idle";
  empty.Pattern = "C:\\logs\\*.log";
  return {full, empty};
}

TEST(StateFile, RoundTrips) {
  std::vector<SavedTask> tasks = sample(777);
  std::string text = formatState(tasks);
  std::vector<SavedTask> back;
  ASSERT_TRUE(parseState(text, 777, back)) << text;
  EXPECT_EQ(back, tasks);
  // No task at all is a valid state too.
  ASSERT_TRUE(parseState(formatState({}), 0, back));
  EXPECT_TRUE(back.empty());
}

// A state written before files were told apart by their first bytes says
// nothing of them: each is asked again at its next read.
TEST(StateFile, WithoutTheTextsEncodingEachFileIsAskedAgain) {
  std::vector<SavedTask> tasks = sample(777);
  std::string text = formatState(tasks);
  std::string body = text.substr(0, text.rfind("end\t"));
  for (const char* enc : {":le", ":8"}) body.erase(body.find(enc), std::string_view(enc).size());
  std::vector<SavedTask> back;
  ASSERT_TRUE(parseState(sealState(body), 777, back)) << body;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Kept.File.fingerprint().Enc, TextEncoding::Undecided);
  EXPECT_EQ(back[0].Kept.File.left()[0].Fp.Enc, TextEncoding::Undecided);
  EXPECT_EQ(back[0].Kept.File.offset(), 123456);
}

// A state written before the counters were kept resumes every task, its
// counters at 0; so does one whose counts line is cut off.
TEST(StateFile, WithoutCountersEveryTaskResumesCountingFromZero) {
  std::vector<SavedTask> tasks = sample(777);
  std::string text = formatState(tasks);
  std::string body = text.substr(0, text.rfind("end\t"));
  std::string old;
  for (size_t at = 0; at < body.size();) {
    size_t nl = body.find('\n', at) + 1;
    std::string line = body.substr(at, nl - at);
    if (line.rfind("counts\t", 0) != 0 && line.rfind("matched\t", 0) != 0) old += line;
    at = nl;
  }
  std::vector<SavedTask> back;
  ASSERT_TRUE(parseState(sealState(old), 777, back)) << old;
  ASSERT_EQ(back.size(), 2u);
  for (SavedTask& t : tasks) t.Counts = SavedCounts{};
  EXPECT_EQ(back, tasks);
  // A "matched" line needs its task's counts line first.
  std::string stray = old;
  stray.insert(stray.find("task\tIdle"), "matched\terror\t1\n");
  EXPECT_FALSE(parseState(sealState(stray), 777, back));
}

// The counters by keyword as written: a changed task file keeps the counts
// of the keywords still in it, wherever they are now.
TEST(StateFile, MatchCountsFollowTheirKeyword) {
  TaskCounts c{1, 2, 3, 4, {5, 0, 7}};
  SavedCounts s = saveCounts(c, {"error", "warn", "fatal"}, 99);
  EXPECT_EQ(s.LastPollMs, 99);
  EXPECT_EQ(s.Matches, (std::vector<std::pair<std::string, uint64_t>>{{"error", 5}, {"fatal", 7}}));
  struct Case {
    std::vector<std::string> Keywords;
    std::vector<uint64_t> Matches;
  } cases[] = {
      {{"error", "warn", "fatal"}, {5, 0, 7}},
      {{"fatal", "error"}, {7, 5}},
      {{"new", "fatal"}, {0, 7}},
      {{"ERROR"}, {}},  // a keyword is known by its bytes as written
      {{}, {}},
  };
  for (const Case& k : cases) {
    TaskCounts back = countsFor(s, k.Keywords);
    back.Matches.resize(k.Matches.size());
    EXPECT_EQ(back, (TaskCounts{1, 2, 3, 4, k.Matches})) << k.Keywords.size();
  }
}

// A file cut short at any byte, or with any one byte changed, is refused
// whole: nothing of it is taken.
TEST(StateFile, ACutOrChangedFileIsRefusedWhole) {
  std::string text = formatState(sample(0));
  std::vector<SavedTask> back;
  for (size_t n = 0; n < text.size(); n++) {
    EXPECT_FALSE(parseState(text.substr(0, n), 0, back)) << "cut at " << n;
    EXPECT_TRUE(back.empty());
  }
  for (size_t i = 0; i < text.size(); i++) {
    std::string changed = text;
    changed[i] = char(changed[i] ^ 0x01);
    EXPECT_FALSE(parseState(changed, 0, back)) << "byte " << i << " changed";
    EXPECT_TRUE(back.empty());
  }
}

// Text that is not a state file of this version, even with a right
// checksum, is refused; so is an entry that breaks what a task keeps.
TEST(StateFile, OtherTextIsRefused) {
  std::string text = formatState(sample(0));
  std::string body = text.substr(0, text.rfind("end\t"));
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string b = body;
    size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return sealState(b.replace(at, from.size(), to));
  };
  const std::vector<std::string> bad = {
      "",
      "garbage",
      std::string(100, '\0'),
      sealState("brantle state 2\n"),
      sealState("brantle state 1\nfollowed\tx\t0\t-\t-\n"),        // no task line before it
      sealState("brantle state 1\ntask\tA\tp\t0\nprevious\t0\n"),  // no followed file
      edited("\t123456\t", "\t3\t"),       // the bytes before the offset longer than it
      edited("\t123456\t", "\t-1\t"),      // a negative offset
      edited("\t123456\t", "\t123457\t"),  // a UTF-16 file's offset inside a code unit
      edited(":le", ":le16"),              // an unknown encoding
      edited(":8", ":"),
      edited("previous\t1", "previous\t2"),     // not a flag
      edited("retired\t7:43:0", "retired\t-"),  // a retired file with no identity
      edited("\\t", "\\q"),                     // an unknown escape
      edited("seen", "Seen"),                   // an unknown line
      body,                                     // no checksum line
  };
  std::vector<SavedTask> back;
  for (const std::string& t : bad) {
    EXPECT_FALSE(parseState(t, 0, back)) << t.substr(0, 200);
    EXPECT_TRUE(back.empty());
  }
}

}  // namespace
