#include "watcher/state_file.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::string repeated(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// Two tasks: one following a file with everything a task keeps, names
// holding the characters the format escapes; one that has found nothing.
std::vector<SavedTask> sample(int64_t nowMs) {
  platform::FileId a{7, 42, 1765900000123456789}, b{7, 43, 0}, c{8, 1, 5};
  SavedTask full;
  full.Name = "Web\tfront \\ end";
  full.Pattern = "/var/log/nginx/access.log*";
  full.PolledAtMs = 1765960000000;
  full.Keywords = {"ERROR", "", "tab\there"};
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
  ASSERT_TRUE(parseState(text, 777, back).ok()) << text;
  EXPECT_EQ(back, tasks);
  // No task at all is a valid state too.
  ASSERT_TRUE(parseState(formatState({}), 0, back).ok());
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
  ASSERT_TRUE(parseState(sealState(body), 777, back).ok()) << body;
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
  ASSERT_TRUE(parseState(sealState(old), 777, back).ok()) << old;
  ASSERT_EQ(back.size(), 2u);
  for (SavedTask& t : tasks) t.Counts = SavedCounts{};
  EXPECT_EQ(back, tasks);
  // A "matched" line needs its task's counts line first.
  std::string stray = old;
  stray.insert(stray.find("task\tIdle"), "matched\terror\t1\n");
  EXPECT_FALSE(parseState(sealState(stray), 777, back).ok());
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
    EXPECT_FALSE(parseState(text.substr(0, n), 0, back).ok()) << "cut at " << n;
    EXPECT_TRUE(back.empty());
  }
  for (size_t i = 0; i < text.size(); i++) {
    std::string changed = text;
    changed[i] = char(changed[i] ^ 0x01);
    EXPECT_FALSE(parseState(changed, 0, back).ok()) << "byte " << i << " changed";
    EXPECT_TRUE(back.empty());
  }
}

// Text that is not a state file of this version, even with a right
// checksum, is refused; so is an entry that breaks what a task keeps.
TEST(StateFile, OtherTextIsRefused) {
  std::string text = formatState(sample(0));
  std::string body = text.substr(0, text.rfind("end\t"));
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string b = body;
    size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return sealState(b.replace(at, from.size(), to));
  };
  const std::vector<std::string> bad = {
      "", "garbage", std::string(100, '\0'), sealState("brantle state 9\n"),
      sealState("brantle state 2\nfollowed\tx\t0\t-\t-\n"),        // no task line before it
      sealState("brantle state 2\ntask\tA\tp\t0\nprevious\t0\n"),  // no followed file
      sealState("brantle state 2\nslot\t0\n"),                     // a change's line in the whole copy
      // the bytes before an offset longer than they may be (64)
      edited("=0a" + repeated("78", 62) + "00:le", "=" + repeated("ab", 65) + ":le"),
      edited("keywords\tERROR", "keywords\tERROR\nkeywords"),   // twice
      edited("\t123456\t", "\t3\t"),                            // the bytes before the offset longer than it
      edited("\t123456\t", "\t-1\t"),                           // a negative offset
      edited("\t123456\t", "\t123457\t"),                       // a UTF-16 file's offset inside a code unit
      edited(":le", ":le16"),                                   // an unknown encoding
      edited(":8", ":"), edited("previous\t1", "previous\t2"),  // not a flag
      edited("retired\t7:43:0", "retired\t-"),                  // a retired file with no identity
      edited("\\t", "\\q"),                                     // an unknown escape
      edited("seen", "Seen"),                                   // an unknown line
      body,                                                     // no checksum line
  };
  std::vector<SavedTask> back;
  for (const std::string& t : bad) {
    EXPECT_FALSE(parseState(t, 0, back).ok()) << t.substr(0, 200);
    EXPECT_TRUE(back.empty());
  }
}

// The checksum is CRC-32 as zlib computes it, for every length and
// alignment the eight-byte steps can meet.
TEST(StateFile, ChecksumIsZlibsCrc32) {
  EXPECT_EQ(stateCrc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(stateCrc32(""), 0u);
  auto bitwise = [](std::string_view d) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : d) {
      c ^= b;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  std::string data;
  for (int i = 0; i < 300; i++) data += char((i * 131 + 7) & 0xFF);
  for (size_t from = 0; from < 9; from++)
    for (size_t n = 0; from + n <= data.size(); n += 7)
      ASSERT_EQ(stateCrc32(std::string_view(data).substr(from, n)),
                bitwise(std::string_view(data).substr(from, n)))
          << from << "+" << n;
}

// Changes added after the whole copy replace the entries at their places,
// later ones over earlier ones.
TEST(StateFile, ChangesReplaceTheirEntries) {
  std::vector<SavedTask> tasks = sample(5);
  SavedTask idle2 = tasks[1], idle3 = tasks[1], full2 = tasks[0];
  idle2.PolledAtMs = 2;
  idle3.PolledAtMs = 3;
  full2.Kept.PreviousComplete = false;
  std::string text =
      formatState(tasks) + formatChanges({{1, &idle2}}) + formatChanges({{0, &full2}, {1, &idle3}});
  std::vector<SavedTask> back;
  ASSERT_TRUE(parseState(text, 5, back).ok()) << text;
  EXPECT_EQ(back, (std::vector<SavedTask>{full2, idle3}));
  // A change of a place the whole copy does not have is refused.
  EXPECT_FALSE(parseState(formatState(tasks) + formatChanges({{2, &idle2}}), 5, back).ok());
  EXPECT_TRUE(back.empty());
}

// A crash while a change is added leaves part of it at the end: that part
// is dropped and the state before it stands. A change that is wrong and
// not the last is no cut write but a damaged file: refused whole.
TEST(StateFile, AChangeCutShortIsDroppedAndADamagedOneRefused) {
  std::vector<SavedTask> tasks = sample(5);
  SavedTask idle2 = tasks[1];
  idle2.PolledAtMs = 2;
  std::string whole = formatState(tasks), change = formatChanges({{1, &idle2}});
  std::vector<SavedTask> back;
  for (size_t n = 0; n < change.size(); n++) {
    StateParse p = parseState(whole + change.substr(0, n), 5, back);
    ASSERT_TRUE(p.ok()) << "cut at " << n << ": " << p.Error;
    EXPECT_EQ(p.Dropped, n);
    EXPECT_EQ(back, tasks) << "cut at " << n;
  }
  // A changed byte of the "end" word (or of the line feed before it) makes the change run on into the next
  // one, which then reads as one change cut short: dropped, both.
  size_t marker = change.rfind("end\t");
  for (size_t i = 0; i < change.size(); i++) {
    std::string bad = change;
    bad[i] = char(bad[i] ^ 0x01);
    StateParse last = parseState(whole + bad, 5, back);
    EXPECT_TRUE(last.ok()) << "byte " << i;
    EXPECT_EQ(back, tasks) << "byte " << i;
    StateParse inside = parseState(whole + bad + change, 5, back);
    if (i + 1 >= marker && i < marker + 4) {
      EXPECT_TRUE(inside.ok() && back == tasks) << "byte " << i;
    } else {
      EXPECT_FALSE(inside.ok()) << "byte " << i;
      EXPECT_TRUE(back.empty());
    }
  }
}

// A refused file says which line was wrong, and why.
TEST(StateFile, SaysWhichLineWasWrong) {
  std::vector<SavedTask> tasks = sample(5);
  std::string whole = formatState(tasks), change = formatChanges({{1, &tasks[1]}});
  auto lineOf = [](const std::string& text, std::string_view what) {
    size_t at = text.find(what);
    return size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 1;
  };
  auto reseal = [](std::string text, std::string_view from, std::string_view to) {
    text = text.substr(0, text.rfind("end\t"));
    return sealState(text.replace(text.find(from), from.size(), to));
  };
  struct Case {
    std::string Text;
    size_t Line;
    std::string Error;
  } cases[] = {
      {reseal(whole, "seen\t/var/log/nginx/sub", "Seen\t/var/log/nginx/sub"),
       lineOf(whole, "seen\t/var/log/nginx/sub"), "an unknown line"},
      {reseal(whole, "previous\t1", "previous\t2"), lineOf(whole, "previous\t1"),
       "a \"previous\" line not as it must be"},
      {whole.substr(0, whole.size() - 2) + (whole[whole.size() - 2] == '0' ? "1\n" : "0\n"),
       lineOf(whole, "\nend\t") + 1, "a checksum that does not match"},
      {whole + reseal(change, "slot\t1", "slot\tx") + change, lineOf(whole + change, "slot\t1"),
       "a \"slot\" line without its place"},
      {"brantle state 9\n", 1, "not a state file of this version"},
  };
  std::vector<SavedTask> back;
  for (const Case& c : cases) {
    StateParse p = parseState(c.Text, 0, back);
    EXPECT_EQ(p.Line, c.Line) << c.Error;
    EXPECT_EQ(p.Error, c.Error);
  }
}

// A file of the first version, as the program wrote it before changes were
// added to its end, still loads; its entries name no keywords.
TEST(StateFile, TheFirstVersionLoads) {
  std::string body =
      "brantle state 1\n"
      "task\tApp\tlogs/app.log\t1765960000000\n"
      "followed\tlogs/app.log\t12\t2049:131:0\t=6f6e650a:8\n"
      "previous\t1\n"
      "seen\tlogs/app.log\t12\t1765960000000000001\t0\t2049:131:0\n";
  std::vector<SavedTask> back;
  StateParse p = parseState(sealState(body), 9, back);
  ASSERT_TRUE(p.ok()) << p.Error << " at " << p.Line;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, "App");
  EXPECT_TRUE(back[0].Keywords.empty());
  EXPECT_EQ(back[0].Kept.File.offset(), 12);
  EXPECT_EQ(back[0].Kept.File.fingerprint().Len, 4);
  // Changes are of this version only.
  SavedTask t = back[0];
  EXPECT_FALSE(parseState(sealState(body) + formatChanges({{0, &t}}), 9, back).ok());
}

}  // namespace
