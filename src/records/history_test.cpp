// The processed-file history through its two entry points and the file,
// in a working directory of the test's own.
#include "records/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/bytes.h"
#include "testing/temp_dir.h"

namespace {

using testdir::readBytes;
using testdir::WorkDir;
using testdir::writeBytes;

// The set lives as long as the process and only grows, so every test marks
// paths of its own: the name of its fresh working directory is part of each
// (also when tests are repeated in one process).
std::string own(const WorkDir& wd, std::string_view name) {
  return testdir::utf8(wd.Dir.Path.filename()) + "/" + std::string(name);
}

TEST(History, EachPathTextIsAppendedOnceInTheOrderLeft) {
  WorkDir wd("history");
  markProcessed(own(wd, "logs/app1.log"));  // the first mark creates the file
  markProcessed(own(wd, "logs/app2.log"));
  markProcessed(own(wd, "logs/app1.log"));    // left again: already recorded
  markProcessed(own(wd, "./logs/app2.log"));  // another text for one file is another entry
  markProcessed(own(wd, " padded \t"));       // written byte for byte
  markProcessed(own(wd, "bytes \xFF\xFE%s"));
  markProcessed(own(wd, "logs/app2.log"));
  std::string want = own(wd, "logs/app1.log") + "\n" + own(wd, "logs/app2.log") + "\n" +
                     own(wd, "./logs/app2.log") + "\n" + own(wd, " padded \t") + "\n" +
                     own(wd, "bytes \xFF\xFE%s") + "\n";
  EXPECT_EQ(showBytes(readBytes("history.dat")), showBytes(want));
}

TEST(History, AppendsAfterWhatTheFileHolds) {
  WorkDir wd("history");
  ASSERT_TRUE(writeBytes("history.dat", "edited by hand"));  // no line feed at its end
  markProcessed(own(wd, "a.log"));
  EXPECT_EQ(readBytes("history.dat"), "edited by hand" + own(wd, "a.log") + "\n");
}

TEST(History, PathsOfAnEarlierRunAreNotAppendedAgain) {
  WorkDir wd("history");
  std::string longLine(65536, 'x');
  std::string before = own(wd, "crlf.log") + "\r\n" + "\n" + "  " + own(wd, "spaced.log") + "  \n" +
                       own(wd, "last.log") + "\n" + longLine + "\n" + own(wd, "after-long.log") + "\n";
  ASSERT_TRUE(writeBytes("history.dat", before));
  loadHistory();
  markProcessed(own(wd, "crlf.log"));  // loaded without its carriage return
  markProcessed(own(wd, "last.log"));
  markProcessed(own(wd, "spaced.log"));                // loaded trimmed
  markProcessed("  " + own(wd, "spaced.log") + "  ");  // so its own text is not in the set
  markProcessed(own(wd, "after-long.log"));            // the long line ended the load
  std::string added = "  " + own(wd, "spaced.log") + "  \n" + own(wd, "after-long.log") + "\n";
  EXPECT_EQ(showBytes(readBytes("history.dat").substr(before.size())), showBytes(added));
  EXPECT_EQ(readBytes("history.dat").substr(0, before.size()), before);
}

TEST(History, MissingFileLoadsNothing) {
  WorkDir wd("history");
  loadHistory();
  EXPECT_FALSE(std::filesystem::exists("history.dat"));  // the load never creates it
  markProcessed(own(wd, "a.log"));
  EXPECT_EQ(readBytes("history.dat"), own(wd, "a.log") + "\n");
}

TEST(History, APathWhoseAppendFailedCountsAsRecordedForTheRun) {
  WorkDir wd("history");
  std::filesystem::create_directory("history.dat");  // cannot be opened for appending
  loadHistory();                                     // finds no lines
  markProcessed(own(wd, "lost.log"));
  std::filesystem::remove("history.dat");
  markProcessed(own(wd, "lost.log"));  // in the set already: not tried again
  markProcessed(own(wd, "kept.log"));
  EXPECT_EQ(readBytes("history.dat"), own(wd, "kept.log") + "\n");
}

TEST(History, TasksLeavingTheSamePathsAtOnceAppendEachOnce) {
  WorkDir wd("history");
  std::vector<std::string> want;
  want.reserve(1000);
  for (int i = 0; i < 1000; i++) want.push_back(own(wd, "p" + std::to_string(i)));
  // Started together on the same list, the workers keep meeting at the first
  // path not yet recorded.
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  workers.reserve(8);
  for (int w = 0; w < 8; w++)
    workers.emplace_back([&want, &go] {
      while (!go) std::this_thread::yield();
      for (const std::string& p : want) markProcessed(p);
    });
  go = true;
  for (std::thread& t : workers) t.join();
  std::string data = readBytes("history.dat");
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = data.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(data.substr(pos, nl - pos));
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(data.empty() || data.back() == '\n');
}

}  // namespace
