// Pattern expansion and the choice of the newest match, on a made-up file
// system (so that the Windows path rules run on any build machine) and once
// on the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patterns/pattern.h"
#include "testing/fake_fs.h"
#include "testing/temp_dir.h"
#include "watcher/watcher.h"

namespace {

using platform::FileStatus;
using platform::StatResult;
using Strings = std::vector<std::string>;

// What a status query and an existence check of path answer.
void fail(fakefs::FakeFs& fs, const std::string& path, StatResult r) {
  // Both answers are set because a plain path is asked for with an existence check, while walked
  // directories and candidates for the newest file need a status query. Ok may be passed too, as
  // NewestMatch does for its readable files.
  fs.at(path).Stat = r;
  fs.at(path).Exists = r;
}

std::string show(const Strings& v) {
  std::string out;
  for (const std::string& s : v) out.append(s).append("  ");
  return out;
}

// Runs the expansion against a file system held in memory, so that listing order, times and
// failures can be chosen by each test. Both helpers clear the log of queries first, so that Asked
// describes the latest call alone when a check prints or compares it.
class FakeFsTest : public ::testing::Test {
 protected:
  Strings expand(const PathSyntax& ps, std::string_view pattern) {
    fs_.Asked.clear();
    return expandPattern(ps, fs_, pattern);
  }
  std::string latest(const PathSyntax& ps, std::string_view pattern) {
    fs_.Asked.clear();
    return getLatestFile(ps, fs_, pattern);
  }

  // The directory logs with app1.log, app2.log, App3.log and app.LOG, a
  // directory app_old.log and a directory sub holding app.log and App.log;
  // every path under the texts that the expansion uses for it.
  void exampleTree(char sep) {
    // Rewrites a path with the separator under test, since the expansion asks for the entries it
    // finds by joined names such as logs\sub, and the fake must know them by that text.
    auto p = [sep](std::string s) {
      for (char& c : s)
        if (c == '/') c = sep;
      return s;
    };
    fs_.dir({"."}, {"logs"});
    fs_.dir({"logs", "./logs", ".\\logs"},
            {"app2.log", "sub", "App3.log", "app_old.log", "app.LOG", "app1.log"});
    for (const char* f : {"app1.log", "app2.log", "App3.log", "app.LOG"})
      fs_.file({p("logs/" + std::string(f))});
    // These spellings are needed whatever sep is: a plain path is looked up exactly as written, so
    // ./logs/app1.log keeps its slashes under the Windows syntax too.
    fs_.file({"./logs/app1.log", "logs/sub/app.log", "logs\\sub\\app.log"});
    // A directory whose name fits app*.log. The expansion must return it like a file, which is why
    // it appears in the expected results.
    fs_.dir({p("logs/app_old.log")}, {});
    fs_.dir({p("logs/sub")}, {"app.log", "App.log"});
    fs_.file({p("logs/sub/app.log"), p("logs/sub/App.log")});
  }

  fakefs::FakeFs fs_;
};

struct ExampleCase {
  const char* Pattern;
  Strings Windows;
  Strings Posix;
};

TEST_F(FakeFsTest, ExampleTableBothSyntaxes) {
  const ExampleCase cases[] = {
      {"./logs/app*.log",
       {"logs\\app1.log", "logs\\app2.log", "logs\\app_old.log"},
       {"logs/app1.log", "logs/app2.log", "logs/app_old.log"}},
      {"logs/app?.log", {"logs\\app1.log", "logs\\app2.log"}, {"logs/app1.log", "logs/app2.log"}},
      {"logs/app[0-9].log", {"logs\\app1.log", "logs\\app2.log"}, {"logs/app1.log", "logs/app2.log"}},
      {"logs/*/app.log", {"logs\\sub\\app.log"}, {"logs/sub/app.log"}},
      {"./logs/app1.log", {"./logs/app1.log"}, {"./logs/app1.log"}},
      {"logs/*/", {}, {}},
      {"logs/app[1.log", {}, {}},
      // beyond the table: the whole listing in byte order, "**", two levels
      {"logs/*",
       {"logs\\App3.log", "logs\\app.LOG", "logs\\app1.log", "logs\\app2.log", "logs\\app_old.log",
        "logs\\sub"},
       {"logs/App3.log", "logs/app.LOG", "logs/app1.log", "logs/app2.log", "logs/app_old.log", "logs/sub"}},
      {"logs/**.log",
       {"logs\\App3.log", "logs\\app1.log", "logs\\app2.log", "logs\\app_old.log"},
       {"logs/App3.log", "logs/app1.log", "logs/app2.log", "logs/app_old.log"}},
      {"logs/*/*.log",
       {"logs\\sub\\App.log", "logs\\sub\\app.log"},
       {"logs/sub/App.log", "logs/sub/app.log"}},
      {"*/app1.log", {"logs\\app1.log"}, {"logs/app1.log"}},
      {"logs/App*", {"logs\\App3.log"}, {"logs/App3.log"}},
      {"logs/[A]pp*", {"logs\\App3.log"}, {"logs/App3.log"}},
      {"logs/app.log", {}, {}},  // plain, nothing there
      {"logs/sub/app.log", {"logs/sub/app.log"}, {"logs/sub/app.log"}},
      // the backslash separates only in the Windows syntax
      {"logs\\app?.log", {"logs\\app1.log", "logs\\app2.log"}, {}},
      {".\\logs\\app*.log", {"logs\\app1.log", "logs\\app2.log", "logs\\app_old.log"}, {}},
      {"logs\\*\\app.log", {"logs\\sub\\app.log"}, {}},
      {"logs/app[1\\2].log", {}, {"logs/app1.log", "logs/app2.log"}},  // a separator cuts the class
  };
  for (const PathSyntax* ps : {&windowsSyntax, &posixSyntax}) {
    bool win = ps == &windowsSyntax;
    // Starts empty for each syntax, or the names joined with the first separator would still
    // answer during the second round.
    fs_ = fakefs::FakeFs();
    exampleTree(win ? '\\' : '/');
    for (const ExampleCase& c : cases) {
      Strings got = expand(*ps, c.Pattern);
      EXPECT_EQ(got, win ? c.Windows : c.Posix)
          << (win ? "windows " : "posix ") << c.Pattern << "\n  asked: " << show(fs_.Asked);
    }
  }
}

// Checks which directory text the expansion asks for. The fake knows only Base, so a wrong
// spelling finds nothing and the case fails. For C:app*.log under Windows the base is "C:.", the
// current directory of that drive, yet the result is C:app1.log, without the dot or a separator.
TEST_F(FakeFsTest, BaseDirectory) {
  struct Case {
    const PathSyntax* Ps;
    const char* Pattern;
    const char* Base;  // the one directory the fake answers for
    Strings Want;
    const char* Extra = "";  // one more name in it
  } cases[] = {
      {&windowsSyntax, "app*.log", ".", {"app1.log"}},
      {&windowsSyntax, "./app*.log", ".", {"app1.log"}},
      {&windowsSyntax, "/app*.log", "\\", {"\\app1.log"}},
      {&windowsSyntax, "\\app*.log", "\\", {"\\app1.log"}},
      {&windowsSyntax, "C:app*.log", "C:.", {"C:app1.log"}},
      {&windowsSyntax, "C:\\app*.log", "C:\\", {"C:\\app1.log"}},
      {&windowsSyntax, "C:/app*.log", "C:\\", {"C:\\app1.log"}},
      {&windowsSyntax, "C:/logs/app*.log", "C:\\logs", {"C:\\logs\\app1.log"}},
      {&windowsSyntax, "c:/Logs/app*.log", "c:\\Logs", {"c:\\Logs\\app1.log"}},
      {&windowsSyntax, "/u01/app/app*.log", "\\u01\\app", {"\\u01\\app\\app1.log"}},
      {&windowsSyntax, "//host/share/app*.log", "\\\\host\\share\\", {"\\\\host\\share\\app1.log"}},
      {&windowsSyntax,
       "\\\\host\\share\\logs\\*.log",
       "\\\\host\\share\\logs",
       {"\\\\host\\share\\logs\\app1.log"}},
      {&windowsSyntax, "\\\\?\\C:\\*1.log", "\\\\?\\C:\\", {"\\\\?\\C:\\app1.log"}},
      {&windowsSyntax, "\\\\.\\C:\\logs\\app?.log", "\\\\.\\C:\\logs", {"\\\\.\\C:\\logs\\app1.log"}},
      // wildcard characters only inside the volume: the last element is matched
      {&windowsSyntax, "\\\\?\\C:\\logs\\app1.log", "\\\\?\\C:\\logs", {"\\\\?\\C:\\logs\\app1.log"}},
      {&windowsSyntax, "../logs/*1.log", "..\\logs", {"..\\logs\\app1.log"}},
      {&windowsSyntax, "logs/../logs/app1*", "logs", {"logs\\app1.log", "logs\\app1.log.bak"}},
      {&windowsSyntax, "a//b/*1.log", "a\\b", {"a\\b\\app1.log"}},
      // behind \\?\ the system takes "/", "." and ".." literally: the base
      // is cleaned first (a "?" in the volume counts as a wildcard)
      {&windowsSyntax, "\\\\?\\C:/logs/app*.log", "\\\\?\\C:\\logs", {"\\\\?\\C:\\logs\\app1.log"}},
      {&windowsSyntax,
       "\\\\?\\C:\\a\\..\\logs\\.\\app*.log",
       "\\\\?\\C:\\logs",
       {"\\\\?\\C:\\logs\\app1.log"}},
      {&windowsSyntax, "\\\\?\\C:/a/../logs/app1.log", "\\\\?\\C:\\logs", {"\\\\?\\C:\\logs\\app1.log"}},
      {&windowsSyntax, "\\\\?\\C:/*1.log", "\\\\?\\C:\\", {"\\\\?\\C:\\app1.log"}},
      {&posixSyntax, "app*.log", ".", {"app1.log"}},
      {&posixSyntax, "/app*.log", "/", {"/app1.log"}},
      {&posixSyntax, "//app*.log", "/", {"/app1.log"}},
      {&posixSyntax, "/u01/app/app*.log", "/u01/app", {"/u01/app/app1.log"}},
      {&posixSyntax, "../logs/*1.log", "../logs", {"../logs/app1.log"}},
      {&posixSyntax, "./logs/../logs//app*.log", "logs", {"logs/app1.log"}},
      {&posixSyntax, "C:/logs/app*.log", "C:/logs", {"C:/logs/app1.log"}},
      {&posixSyntax, "C:app*.log", ".", {"C:app1.log"}, "C:app1.log"},
  };
  for (const Case& c : cases) {
    fs_ = fakefs::FakeFs();
    // Two of the names are near misses: app*.log must match to the end of a name, so app1.log.bak
    // is left out, while app1* takes both it and app1.log.
    fs_.dir({c.Base}, {"other.txt", "app1.log", "app1.log.bak"});
    // To the Posix syntax "C:" is ordinary text in a file name, so C:app*.log searches the current
    // directory for names that begin that way. The usual app1.log does not, hence the additional
    // entry.
    if (*c.Extra) fs_.at(c.Base).Names.push_back(c.Extra);
    EXPECT_EQ(expand(*c.Ps, c.Pattern), c.Want)
        << (c.Ps == &windowsSyntax ? "windows " : "posix ") << c.Pattern << "\n  asked: " << show(fs_.Asked);
  }
}

// A leading slash without a drive keeps its meaning under Windows: the result starts with one
// backslash and no drive letter is put in. The directory is registered under both spellings, so
// each syntax finds the one it asks for.
TEST_F(FakeFsTest, RootOfTheCurrentDriveAndDriveC) {
  fs_.dir({"/u01/app", "\\u01\\app"}, {"alert1.log", "alert.txt"});
  fs_.dir({"C:\\logs"}, {"app1.log"});
  EXPECT_EQ(expand(windowsSyntax, "/u01/app/alert*.log"), Strings{"\\u01\\app\\alert1.log"});
  EXPECT_EQ(expand(windowsSyntax, "C:/logs/app*.log"), Strings{"C:\\logs\\app1.log"});
  EXPECT_EQ(expand(posixSyntax, "/u01/app/alert*.log"), Strings{"/u01/app/alert1.log"});
}

TEST_F(FakeFsTest, PlainPathIsReturnedAsWrittenWhenSomethingExists) {
  // Each file is registered under this odd spelling alone, so looking up a tidied path would miss
  // it, and returning a tidied one would differ from the expected text.
  fs_.file({"./logs//app1.log", "logs\\..\\logs\\app1.log", "LOGS/APP1.LOG"});
  fs_.dir({"logs"}, {});
  fs_.file({"denied.log"});
  // Failed and NotFound give the same empty result here; they differ only in the completeness
  // flag, which CompleteUnlessAQueryOrAListingFailed checks.
  fail(fs_, "denied.log", StatResult::Failed);
  fs_.file({"gone.log"});
  fail(fs_, "gone.log", StatResult::NotFound);
  for (const PathSyntax* ps : {&windowsSyntax, &posixSyntax}) {
    EXPECT_EQ(expand(*ps, "./logs//app1.log"), Strings{"./logs//app1.log"});
    EXPECT_EQ(expand(*ps, "logs\\..\\logs\\app1.log"), Strings{"logs\\..\\logs\\app1.log"});
    EXPECT_EQ(expand(*ps, "LOGS/APP1.LOG"), Strings{"LOGS/APP1.LOG"});
    EXPECT_EQ(expand(*ps, "logs"), Strings{"logs"});  // a directory exists too
    EXPECT_EQ(expand(*ps, "denied.log"), Strings{});
    EXPECT_EQ(expand(*ps, "gone.log"), Strings{});
    EXPECT_EQ(expand(*ps, "missing.log"), Strings{});
    EXPECT_EQ(expand(*ps, ""), Strings{});
  }
  // The plain path is looked up as written, never cleaned first.
  fs_.Asked.clear();
  // The result is dropped because only the query log matters: one existence check, with no status
  // query and no listing.
  expand(windowsSyntax, "./logs//app1.log");
  EXPECT_EQ(fs_.Asked, Strings{"exists ./logs//app1.log"});
}

TEST_F(FakeFsTest, MalformedPatternsMatchNothing) {
  // Every path answers as a directory holding the names that a sloppy
  // matcher might let through.
  fs_.dir({".", "logs", "logs\\sub"}, {"app1.log", "[", "]", "app[1.log", "a-", "sub", "\xC3\xA9"});
  // The names above are bait: a matcher that took an unclosed bracket literally would return
  // app[1.log for the first pattern. The list covers unclosed and empty classes, ranges lacking an
  // end, classes cut by a separator, and bytes that are not valid UTF-8: FF can never occur in it,
  // and C3 needs a byte after it.
  const char* patterns[] = {
      "logs/app[1.log",
      "logs/[]a",
      "logs/[^]",
      "logs/[a-]",
      "logs/[-a]",
      "logs/[a-b-c]",
      "logs/[",
      "[",
      "logs/*/[z",
      "logs/app[1/2].log",
      "logs\\app[1\\2].log",
      "logs/[\xFF]",
      "logs/[\xC3]",
      "[abc/sub/*",  // the class is cut by the separator
      "logs/*[",
      "logs/sub/[]]",
  };
  for (const char* p : patterns)
    EXPECT_EQ(expand(windowsSyntax, p), Strings{}) << p << "\n  asked: " << show(fs_.Asked);
}

TEST_F(FakeFsTest, ResultIsGroupedByDirectoryInWalkOrder) {
  // Listed out of order on purpose: the walk must visit a before b. Within b the names sort by
  // byte value, so Z (5A) precedes x (78) and z (7A), and the name starting with C3 comes last.
  // c.log matches the first element too, but as a file it has nothing to list.
  fs_.dir({"."}, {"b", "c.log", "a", "d"});
  fs_.dir({"a"}, {"z.log", "y.log", "x.txt"});
  fs_.dir({"b"}, {"x.log", "\xC3\xA9.log", "Z.log", "z.log"});
  fs_.file({"c.log"});
  fs_.dir({"d"}, {"w.log"});
  fs_.at("d").Stat = StatResult::Failed;  // cannot be queried: contributes nothing
  EXPECT_EQ(expand(windowsSyntax, "*/*.log"),
            (Strings{"a\\y.log", "a\\z.log", "b\\Z.log", "b\\x.log", "b\\z.log", "b\\\xC3\xA9.log"}))
      << show(fs_.Asked);
}

// A listing that stops partway keeps what it had already delivered, so both names in a are
// returned although its listing then fails. An empty directory adds nothing and does not end the
// walk.
TEST_F(FakeFsTest, ListingFailures) {
  fs_.dir({"logs"}, {"a", "b", "c"});
  fs_.dir({"logs\\a"}, {"1.log", "2.log"});
  fs_.at("logs\\a").ListBreaks = 2;  // the names read before the failure count
  fs_.dir({"logs\\b"}, {});
  fs_.file({"logs\\c"});  // a file: not listed at all
  EXPECT_EQ(expand(windowsSyntax, "logs/*/*.log"), (Strings{"logs\\a\\1.log", "logs\\a\\2.log"}))
      << show(fs_.Asked);
  // The status query already shows that c is no directory, so listing it would be a wasted call.
  for (const std::string& asked : fs_.Asked) EXPECT_NE(asked, "list logs\\c");
}

// Whether an expansion is the whole truth decides, at the next poll, which
// files are new: only what could not be queried or listed makes it partial.
TEST_F(FakeFsTest, CompleteUnlessAQueryOrAListingFailed) {
  // The flag separates "nothing there" from "could not look". A missing directory, a file in a
  // directory's place and a malformed pattern are firm answers and leave it true; a Failed query
  // or a broken listing makes it false. The first case stays complete because [bc] passes over a,
  // whose listing would break.
  struct Case {
    const char* What;
    const char* Pattern;
    bool Complete;
  } cases[] = {
      {"every directory listed", "*/[bc]/*.log", true},
      {"the base directory does not exist", "none/*.log", true},
      {"a file where a directory is needed", "logs/c/*.log", true},
      {"nothing matches", "logs/*.txt", true},
      {"a listing failed partway", "logs/a/*.log", false},
      {"a directory could not be queried", "denied/*.log", false},
      {"a listing that fails deeper down", "l*/*/*.log", false},
      {"a plain path that exists", "logs/c", true},
      {"a plain path that does not exist", "logs/none.log", true},
      {"a plain path that could not be queried", "denied/x.log", false},
      {"a malformed pattern", "logs/[", true},
  };
  fs_.dir({"."}, {"logs"});
  fs_.dir({"logs"}, {"a", "b", "c"});
  fs_.dir({"logs/a"}, {"1.log"});
  fs_.at("logs/a").ListBreaks = 1;
  fs_.dir({"logs/b"}, {"2.log"});
  fs_.file({"logs/c"});
  fs_.dir({"denied"}, {"x.log"});
  fs_.file({"denied/x.log"});
  fail(fs_, "denied", StatResult::Failed);
  fail(fs_, "denied/x.log", StatResult::Failed);
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag untouched fails
    // the check.
    bool complete = !c.Complete;
    expandPattern(posixSyntax, fs_, c.Pattern, &complete);
    EXPECT_EQ(complete, c.Complete) << c.What;
  }
  // A pattern holding a NUL byte matches nothing, and asks nothing.
  bool complete = false;
  fs_.Asked.clear();
  // The length of 13 is given because a view made from the bare literal would end at the NUL and
  // hold only logs/a.
  EXPECT_EQ(expandPattern(posixSyntax, fs_, std::string_view("logs/a\0/*.log", 13), &complete), Strings{});
  EXPECT_TRUE(complete);
  EXPECT_EQ(fs_.Asked, Strings{});
}

// A file system in which every path is a directory holding one entry, x.
struct AllDirs : fakefs::FakeFs {
  // Every path is reported as a directory, so the walk can go down as many levels as the pattern
  // has, and the depth rule is the only limit put to the test.
  StatResult stat(std::string_view, FileStatus& st) override {
    st.IsDir = true;
    st.ModTime = 0;
    return StatResult::Ok;
  }
  StatResult exists(std::string_view) override { return StatResult::Ok; }
  bool list(std::string_view, platform::NameSink sink, void* sinkCtx) override {
    sink(sinkCtx, "x");
    return true;
  }
};

// The limit counts the elements that follow the first one with a wildcard. "*" with 9,999 further
// elements passes and is walked through 10,000 levels; one more element makes the pattern
// malformed, which gives an empty result.
TEST(ExpandPattern, TenThousandElementsAfterTheFirstWildcardElementAreTooMany) {
  AllDirs ops;
  auto pattern = [](const std::string& head, size_t after) {
    std::string p = head;
    for (size_t i = 0; i < after; i++) p += "/x";
    return p;
  };
  // The expected result: levels names joined by sep, so deep(3, '/') is x/x/x. A pattern with
  // 9,999 elements after its first therefore corresponds to deep(10000, sep).
  auto deep = [](size_t levels, char sep) {
    std::string p = "x";
    for (size_t i = 1; i < levels; i++) p.append(1, sep).append("x");
    return p;
  };
  // 9,999 elements after the wildcard element: still a pattern (one walk
  // of 10,000 levels; the rule does not depend on the syntax).
  Strings got = expandPattern(windowsSyntax, ops, pattern("*", 9999));
  // An assertion that stops the test, as got[0] on an empty result would read outside the vector.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], deep(10000, '\\'));
  // 10,000 or more: malformed.
  EXPECT_TRUE(expandPattern(windowsSyntax, ops, pattern("*", 10000)).empty());
  EXPECT_TRUE(expandPattern(posixSyntax, ops, pattern("a/*", 10000)).empty());
  EXPECT_TRUE(expandPattern(windowsSyntax, ops, pattern("C:/a/b?", 12000)).empty());
  // Elements before the first wildcard element do not count.
  std::string longLiteral = pattern("d", 15000) + "/*";
  // All 15,001 literal elements stand before the wildcard, so they form the base directory and
  // only one level is matched.
  got = expandPattern(posixSyntax, ops, longLiteral);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], pattern("d", 15000) + "/x");
}

// The choice runs over the expansion's sorted result, not the listing, and a later file wins only
// if it is strictly newer. With times 1, 9, 9 and 9 for app1 to app4, app2 is chosen although app3
// is listed before it. The negative times guard against a search that starts from 0 as its oldest
// time, and files that cannot be queried are passed over whatever time they hold.
TEST_F(FakeFsTest, NewestMatch) {
  struct File {
    const char* Name;
    int64_t ModTime;
    StatResult Stat;
  };
  struct Case {
    const char* What;
    std::vector<File> Files;  // the entries of logs, in listing order
    const char* Want;         // the chosen name, "" for none
  } cases[] = {
      {"newest wins",
       {{"app1.log", 100, StatResult::Ok},
        {"app2.log", 300, StatResult::Ok},
        {"app3.log", 200, StatResult::Ok}},
       "app2.log"},
      {"newest listed first",
       {{"app9.log", 900, StatResult::Ok}, {"app1.log", 100, StatResult::Ok}},
       "app9.log"},
      {"all equal: first in expansion order",
       {{"app3.log", 5, StatResult::Ok}, {"app1.log", 5, StatResult::Ok}, {"app2.log", 5, StatResult::Ok}},
       "app1.log"},
      {"tie among the newest",
       {{"app1.log", 1, StatResult::Ok},
        {"app3.log", 9, StatResult::Ok},
        {"app2.log", 9, StatResult::Ok},
        {"app4.log", 9, StatResult::Ok}},
       "app2.log"},
      {"one nanosecond decides",
       {{"app1.log", 1000000000, StatResult::Ok}, {"app2.log", 1000000001, StatResult::Ok}},
       "app2.log"},
      {"times before 1970",
       {{"app1.log", -10, StatResult::Ok}, {"app2.log", -5, StatResult::Ok}},
       "app2.log"},
      {"newest cannot be queried: passed over",
       {{"app1.log", 100, StatResult::Ok},
        {"app2.log", 900, StatResult::Failed},
        {"app3.log", 200, StatResult::Ok}},
       "app3.log"},
      {"newest vanished: passed over",
       {{"app1.log", 100, StatResult::Ok}, {"app2.log", 900, StatResult::NotFound}},
       "app1.log"},
      {"first cannot be queried",
       {{"app1.log", 900, StatResult::Failed},
        {"app2.log", 5, StatResult::Ok},
        {"app3.log", 5, StatResult::Ok}},
       "app2.log"},
      {"none can be queried",
       {{"app1.log", 1, StatResult::Failed}, {"app2.log", 2, StatResult::NotFound}},
       ""},
      {"nothing matches", {{"other.txt", 1, StatResult::Ok}}, ""},
  };
  for (const PathSyntax* ps : {&windowsSyntax, &posixSyntax}) {
    std::string dir = ps == &windowsSyntax ? "logs\\" : "logs/";
    for (const Case& c : cases) {
      fs_ = fakefs::FakeFs();
      Strings names;
      for (const File& f : c.Files) names.push_back(f.Name);
      fs_.dir({"logs"}, names);
      for (const File& f : c.Files) {
        fs_.file({dir + f.Name}, f.ModTime);
        // Must follow the registration above, as it replaces the answers of an entry already set
        // up with its time.
        fail(fs_, dir + f.Name, f.Stat);
      }
      std::string want = *c.Want ? dir + c.Want : "";
      EXPECT_EQ(latest(*ps, "logs/app*.log"), want) << c.What << "\n  asked: " << show(fs_.Asked);
    }
  }
}

// A tie between directories goes to the one walked first, so a wins although b is listed before
// it. Raising b's time by a single unit turns the choice around.
TEST_F(FakeFsTest, NewestMatchTiesAcrossDirectoriesAndTwelveEqual) {
  fs_.dir({"."}, {"b", "a"});
  fs_.dir({"a"}, {"app.log"});
  fs_.dir({"b"}, {"app.log"});
  fs_.file({"a\\app.log"}, 7);
  fs_.file({"b\\app.log"}, 7);
  EXPECT_EQ(latest(windowsSyntax, "*/app.log"), "a\\app.log");
  fs_.at("b\\app.log").ModTime = 8;
  EXPECT_EQ(latest(windowsSyntax, "*/app.log"), "b\\app.log");

  fs_ = fakefs::FakeFs();
  Strings names;
  // Produces fl.log down to fa.log, so the expected winner, first in byte order, is listed last.
  for (int i = 11; i >= 0; i--) names.push_back(std::string{'f', char('a' + i)}.append(".log"));
  fs_.dir({"logs"}, names);
  for (const std::string& n : names) fs_.file({"logs/" + n}, 42);
  EXPECT_EQ(latest(posixSyntax, "logs/*.log"), "logs/fa.log");
}

// The newest match is not required to be a file: the directory app2.log, at time 20, beats the
// file at 10. A plain path has a single candidate and keeps its spelling.
TEST_F(FakeFsTest, NewestMatchMayBeADirectoryOrAPlainPath) {
  fs_.dir({"logs"}, {"app1.log", "app2.log"});
  fs_.file({"logs\\app1.log"}, 10);
  fs_.dir({"logs\\app2.log"}, {}, 20);
  EXPECT_EQ(latest(windowsSyntax, "logs/app*.log"), "logs\\app2.log");
  fs_.file({"./logs/app1.log"}, 10);
  EXPECT_EQ(latest(windowsSyntax, "./logs/app1.log"), "./logs/app1.log");
  EXPECT_EQ(latest(windowsSyntax, "./logs/none.log"), "");
}

// The real file system, in a fresh temporary directory.
TEST(ExpandPattern, NativeOnARealDirectory) {
  namespace fs = std::filesystem;
  testdir::TempDir tmp("expand");
  // Expected paths below are put together from this text, while wildcard results carry a cleaned
  // base, so the directory has to be in normal form from the start.
  fs::path d = tmp.Path.lexically_normal();
  fs::create_directories(d / "app_old.log");
  fs::create_directories(d / "sub");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before its time is changed or it is looked up.
  auto touch = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "x\n"; };
  for (const char* f : {"app1.log", "app2.log", "App3.log", "other.txt", ".app9.log"}) touch(d / f);
  touch(d / "sub" / "app.log");
  // Different times, app2.log newest, without waiting for the clock.
  auto now = fs::file_time_type::clock::now();
  // Times ahead of now keep both files newer than everything just created, including the directory
  // app_old.log, which also matches app*.log.
  fs::last_write_time(d / "app1.log", now + std::chrono::hours(1));
  fs::last_write_time(d / "app2.log", now + std::chrono::hours(2));

  // Non-ASCII names, listed in no particular order, come back sorted by
  // their UTF-8 bytes.
  fs::create_directories(d / "order");
  for (const char* f : {"\xE6\x97\xA5\xE5\xBF\x97.log", "b.log", "\xC3\xA9.log", "Z.log"}) {
    std::string name = f;
    // Converted explicitly, since a path built from a narrow string on Windows would be read in
    // the system's code page instead of as UTF-8.
    touch(d / "order" / testdir::fromUtf8(name));
  }

  const std::string dir = testdir::utf8(d);
  // Patterns below use "/", which separates under both syntaxes, but results are joined with the
  // native separator, so expected values need it.
  const std::string sep(1, platform::nativeSyntax().JoinSep);
  EXPECT_EQ(expandPattern(dir + "/app*.log"),
            (Strings{dir + sep + "app1.log", dir + sep + "app2.log", dir + sep + "app_old.log"}));
  EXPECT_EQ(expandPattern(dir + "/*/app.log"), Strings{dir + sep + "sub" + sep + "app.log"});
  EXPECT_EQ(expandPattern(dir + "/.app?.log"), Strings{dir + sep + ".app9.log"});  // hidden names are listed
  EXPECT_EQ(expandPattern(dir + "/nothing*"), Strings{});
  EXPECT_EQ(expandPattern(dir + "/missing/*.log"), Strings{});
  // other.txt is a file, so there is nothing beneath it to list.
  EXPECT_EQ(expandPattern(dir + "/other.txt/*"), Strings{});
  EXPECT_EQ(expandPattern(dir + "/./sub/app.log"), Strings{dir + "/./sub/app.log"});
  EXPECT_EQ(expandPattern(dir + "/sub/none.log"), Strings{});
  const std::string order = dir + sep + "order" + sep;
  EXPECT_EQ(expandPattern(dir + "/order/*.log"),
            (Strings{order + "Z.log", order + "b.log", order + "\xC3\xA9.log",
                     order + "\xE6\x97\xA5\xE5\xBF\x97.log"}));
  // One ? stands for one character, not one byte: it takes the two bytes C3 A9 as a single
  // character, while the name of two three-byte characters is left out.
  EXPECT_EQ(expandPattern(dir + "/order/?.log"),
            (Strings{order + "Z.log", order + "b.log", order + "\xC3\xA9.log"}));
  EXPECT_EQ(expandPattern(dir + "/order/\xE6\x97\xA5*"), Strings{order + "\xE6\x97\xA5\xE5\xBF\x97.log"});
  EXPECT_EQ(getLatestFile(dir + "/app*.log"), dir + sep + "app2.log");
  EXPECT_EQ(getLatestFile(dir + "/app1.log"), dir + "/app1.log");
  EXPECT_EQ(getLatestFile(dir + "/none*.log"), "");
  // The system would see a name cut at a NUL byte, and so find another file.
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string. app1.log does exist, so a lookup that stopped at
  // the NUL would wrongly return a match.
  EXPECT_EQ(expandPattern(dir + "/app1.log\0.bak"s), Strings{});
  EXPECT_EQ(expandPattern(dir + "\0/sub/app*.log"s), Strings{});
  EXPECT_EQ(expandPattern(dir + "/app1.lo\0?"s), Strings{});
}

}  // namespace
