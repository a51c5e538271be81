// What the rest of the program relies on from the platform layer, checked
// against the real system: the same cases run natively and, for the Windows
// build, under Wine.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "testing/bytes.h"
#include "testing/clock.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::OpenMode;
using platform::StatResult;
using testdir::readBytes;
using testdir::TempDir;
using testdir::writeBytes;

// Reads what is left of f.
std::string readRest(File f) {
  std::string out;
  char buf[7];  // small, so that a read that ignores its length shows
  for (;;) {
    int64_t n = platform::readFile(f, buf, sizeof buf);
    if (n <= 0) {
      EXPECT_EQ(n, 0) << "read error";
      return out;
    }
    out.append(buf, size_t(n));
  }
}

std::string readWhole(const std::string& path) {
  File f = platform::openFile(path, OpenMode::Read);
  if (!platform::isOpen(f)) return "<not opened>";
  std::string s = readRest(f);
  platform::closeFile(f);
  return s;
}

bool writeWhole(const std::string& path, OpenMode mode, std::string_view data) {
  File f = platform::openFile(path, mode);
  if (!platform::isOpen(f)) return false;
  bool ok = platform::writeFile(f, data);
  platform::closeFile(f);
  return ok;
}

TEST(Platform, ReadOpensExistingFilesOnly) {
  TempDir d("platform");
  EXPECT_FALSE(platform::isOpen(platform::openFile(d.at("missing.log"), OpenMode::Read)));
  EXPECT_FALSE(fs::exists(d.Path / "missing.log"));  // never created
  EXPECT_FALSE(platform::isOpen(platform::openFile(d.at("no-dir/x.log"), OpenMode::Read)));
  EXPECT_FALSE(platform::isOpen(platform::openFile("", OpenMode::Read)));

  ASSERT_TRUE(writeBytes(d.Path / "a.log", "0123456789\nabc"));
  File f = platform::openFile(d.at("a.log"), OpenMode::Read);
  ASSERT_TRUE(platform::isOpen(f));
  int64_t size = -1;
  platform::FileId id;
  EXPECT_TRUE(platform::fileSizeAndId(f, size, id));
  EXPECT_EQ(size, 14);
  EXPECT_EQ(readRest(f), "0123456789\nabc");
  EXPECT_TRUE(platform::seekFile(f, 11));
  EXPECT_EQ(readRest(f), "abc");
  EXPECT_TRUE(platform::seekFile(f, 14));  // at the end: nothing to read
  EXPECT_EQ(readRest(f), "");
  EXPECT_FALSE(platform::writeFile(f, "x"));  // opened for reading only
  platform::closeFile(f);
  EXPECT_FALSE(platform::isOpen(f));
  platform::closeFile(f);  // closing a closed file does nothing
  EXPECT_EQ(readBytes(d.Path / "a.log"), "0123456789\nabc");
}

TEST(Platform, AppendCreatesAndEveryWriteLandsAtTheEnd) {
  TempDir d("platform");
  const std::string p = d.at("alerts.log");
  EXPECT_TRUE(writeWhole(p, OpenMode::Append, "one\n"));  // created
  EXPECT_TRUE(writeWhole(p, OpenMode::Append, "two\n"));  // never emptied
  EXPECT_EQ(readWhole(p), "one\ntwo\n");

  // Two handles open at once: each write goes to the end the file has at
  // that moment, not to where the handle last wrote.
  File a = platform::openFile(p, OpenMode::Append);
  File b = platform::openFile(p, OpenMode::Append);
  ASSERT_TRUE(platform::isOpen(a) && platform::isOpen(b));
  EXPECT_TRUE(platform::writeFile(a, "a1\n"));
  EXPECT_TRUE(platform::writeFile(b, "b1\n"));
  std::string_view parts[] = {"a", "", "2", "\n"};
  EXPECT_TRUE(platform::writeFileParts(a, parts, std::size(parts)));
  platform::closeFile(a);
  platform::closeFile(b);
  EXPECT_EQ(readWhole(p), "one\ntwo\na1\nb1\na2\n");
}

TEST(Platform, TruncateCreatesOrEmpties) {
  TempDir d("platform");
  const std::string p = d.at("tasks.txt");
  EXPECT_TRUE(writeWhole(p, OpenMode::Truncate, "a long first content\n"));
  EXPECT_EQ(readWhole(p), "a long first content\n");
  EXPECT_TRUE(writeWhole(p, OpenMode::Truncate, "short\n"));  // nothing of the old content stays
  EXPECT_EQ(readWhole(p), "short\n");
  File f = platform::openFile(p, OpenMode::Truncate);
  ASSERT_TRUE(platform::isOpen(f));
  platform::closeFile(f);
  EXPECT_EQ(readBytes(d.Path / "tasks.txt"), "");
}

TEST(Platform, ADirectoryIsRefusedInEveryMode) {
  TempDir d("platform");
  fs::create_directory(d.Path / "sub");
  for (OpenMode m : {OpenMode::Read, OpenMode::Append, OpenMode::Truncate}) {
    File f = platform::openFile(d.at("sub"), m);
    EXPECT_FALSE(platform::isOpen(f)) << "mode " << int(m);
    platform::closeFile(f);
  }
  EXPECT_TRUE(fs::is_directory(d.Path / "sub"));
}

// The time of day of records is local time and moves with the clock: for a
// little over a second every value equals another clock's local time read
// just before or just after, and the text steps with the second.
TEST(TimeOfDay, IsTheLocalTimeAndStepsWithTheSecond) {
  std::set<std::string> seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < end) {
    std::string before = testclock::localTimeOfDay();
    std::string got = platform::timeOfDay();
    std::string after = testclock::localTimeOfDay();
    ASSERT_TRUE(got == before || got == after) << got << " read between " << before << " and " << after;
    seen.insert(got);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(seen.size(), 2u) << "the time of day did not move across a second";
}

TEST(Platform, StatusTellsNotFoundFromOtherFailures) {
  TempDir d("platform");
  ASSERT_TRUE(writeBytes(d.Path / "f.log", "12345"));
  fs::create_directory(d.Path / "sub");

  platform::FileStatus st;
  ASSERT_EQ(platform::statPath(d.at("f.log"), st), StatResult::Ok);
  EXPECT_EQ(st.Size, 5);
  EXPECT_FALSE(st.IsDir);
  // Whole seconds: the Windows runtime sets times to the second.
  auto mtime = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(d.Path / "f.log"));
  fs::last_write_time(d.Path / "f.log", mtime);
  ASSERT_EQ(platform::statPath(d.at("f.log"), st), StatResult::Ok);
  fs::last_write_time(d.Path / "f.log", mtime + std::chrono::hours(1));
  platform::FileStatus later;
  ASSERT_EQ(platform::statPath(d.at("f.log"), later), StatResult::Ok);
  EXPECT_EQ(later.ModTime - st.ModTime, int64_t(3600) * 1000000000);
  ASSERT_EQ(platform::statPath(d.at("sub"), st), StatResult::Ok);
  EXPECT_TRUE(st.IsDir);
  EXPECT_EQ(platform::existsNoFollow(d.at("f.log")), StatResult::Ok);
  EXPECT_EQ(platform::existsNoFollow(d.at("sub")), StatResult::Ok);

  // Not there: the file, or a directory on its way (a file where a directory
  // should be counts as a missing directory).
  for (const std::string& p : {d.at("missing.log"), d.at("missing/f.log"), d.at("f.log/x"), std::string()}) {
    EXPECT_EQ(platform::statPath(p, st), StatResult::NotFound) << p;
    EXPECT_EQ(platform::existsNoFollow(p), StatResult::NotFound) << p;
  }
  // A name the system cannot take is a failure, not an absence: on Windows a
  // wildcard in a name, on POSIX an element longer than any file system
  // allows (Wine reports such an element as missing).
  const std::string bad =
      platform::nativeSyntax().Volumes ? d.at("a*b.log") : d.at(std::string(300, 'n') + ".log");
  EXPECT_EQ(platform::statPath(bad, st), StatResult::Failed) << bad;
  EXPECT_EQ(platform::existsNoFollow(bad), StatResult::Failed) << bad;
}

#ifndef _WIN32
// POSIX only: Wine follows Linux links in every query and hides dangling ones,
// so the Windows build cannot be shown a link that it would not follow.
TEST(Platform, LinksAreFollowedByStatusOnly) {
  TempDir d("platform");
  std::error_code ec;
  fs::create_symlink(d.Path / "gone.log", d.Path / "dangling", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(d.Path / "loop", d.Path / "loop", ec);
  ASSERT_FALSE(ec) << ec.message();
  platform::FileStatus st;
  EXPECT_EQ(platform::statPath(d.at("dangling"), st), StatResult::NotFound);
  EXPECT_EQ(platform::existsNoFollow(d.at("dangling")), StatResult::Ok);
  EXPECT_EQ(platform::statPath(d.at("loop"), st), StatResult::Failed);  // not an absence
  EXPECT_EQ(platform::existsNoFollow(d.at("loop")), StatResult::Ok);
}
#endif

std::vector<std::string> listing(const std::string& dir, bool* ok = nullptr) {
  std::vector<std::string> names;
  bool r = platform::listDirRaw(
      dir,
      [](void* ctx, std::string_view n) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(n); },
      &names);
  if (ok) *ok = r;
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Platform, ListingHasEveryEntryButDotAndDotDot) {
  TempDir d("platform");
  bool ok = false;
  EXPECT_EQ(listing(d.at(""), &ok), std::vector<std::string>{});  // empty, yet listed
  EXPECT_TRUE(ok);

  // Wine also gives names that begin with "." the hidden attribute.
  const std::string nonAscii = "\xE6\x97\xA5\xE5\xBF\x97.log";
  for (const std::string& n : {std::string(".hidden"), std::string("..also"), std::string("a.log"), nonAscii})
    ASSERT_TRUE(writeBytes(d.Path / testdir::fromUtf8(n), "x"));
  fs::create_directory(d.Path / "sub");
  std::vector<std::string> want = {"..also", ".hidden", "a.log", "sub", nonAscii};
  for (const std::string& dir : {d.at(""), testdir::utf8(d.Path)}) {  // with and without a final separator
    EXPECT_EQ(listing(dir, &ok), want) << dir;
    EXPECT_TRUE(ok);
  }

  EXPECT_EQ(listing(d.at("missing"), &ok), std::vector<std::string>{});
  EXPECT_FALSE(ok);
  listing(d.at("a.log"), &ok);  // a file is no directory
  EXPECT_FALSE(ok);
}

TEST(Platform, UnsetEnvironmentVariableIsEmpty) {
  EXPECT_EQ(platform::getEnv("BRANTLE_TEST_SURELY_UNSET_VARIABLE"), "");
}

TEST(Utf8ToUtf16, EachInvalidByteIsOneReplacementCharacter) {
  constexpr wchar_t R = 0xFFFD;
  struct Case {
    const char* What;
    std::string In;
    std::wstring Want;
  } cases[] = {
      {"ASCII", "abc", L"abc"},
      {"empty", "", L""},
      {"two-byte", "\xC3\xA9", {0xE9}},
      {"three-byte", "\xE4\xB8\xAD", {0x4E2D}},
      {"four-byte: a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"stray continuation byte", "a\x80z", {L'a', R, L'z'}},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", {R, R, R, R}},
      {"overlong two-byte", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four-byte", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"cut at the end", "x\xE4\xB8", {L'x', R, R}},
      {"cut by ASCII", "\xF0\x9F\x98z", {R, R, R, L'z'}},
      {"a NUL byte is a character", std::string("a\0b", 3), {L'a', 0, L'b'}},
  };
  for (const Case& c : cases) {
    std::wstring got = utf8ToUtf16(c.In);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()),
              std::vector<uint32_t>(c.Want.begin(), c.Want.end()))
        << c.What << ": " << showBytes(c.In);
  }
}

}  // namespace
