#include "metrics/metrics_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(testdir::utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// The file is replaced whole, shorter or longer than before, and nothing
// else is left in the directory.
TEST(MetricsFile, ReplacedWholeLeavingNoTemporaryFile) {
  testdir::TempDir dir("metrics");
  std::string d = testdir::utf8(dir.Path);
  ASSERT_TRUE(writeMetricsFile(d, std::string(10000, 'x')).ok());
  ASSERT_TRUE(writeMetricsFile(d, "a 1\n").ok());
  EXPECT_EQ(readAll(dir.Path / "brantle.prom"), "a 1\n");
  std::string longer(10000, 'y');
  ASSERT_TRUE(writeMetricsFile(d, longer).ok());
  EXPECT_EQ(readAll(dir.Path / "brantle.prom"), longer);
  ASSERT_TRUE(writeMetricsFile(d + "/", "b 2\n").ok());  // a separator at the end is no second one
  EXPECT_EQ(readAll(dir.Path / "brantle.prom"), "b 2\n");
  EXPECT_EQ(entries(dir.Path), std::vector<std::string>{"brantle.prom"});
}

// A directory that is not there, or no directory at all: nothing is
// written, anywhere.
TEST(MetricsFile, NoDirectoryNoFile) {
  testdir::TempDir dir("metrics");
  EXPECT_FALSE(writeMetricsFile(testdir::utf8(dir.Path / "missing"), "a 1\n").ok());
  testdir::WorkDir work;
  EXPECT_FALSE(writeMetricsFile("", "a 1\n").ok());
  EXPECT_TRUE(entries(dir.Path).empty());
  EXPECT_FALSE(fs::exists("brantle.prom"));
}

// A rename that fails (the name is a directory) leaves the old name as it
// was and takes the temporary file away.
TEST(MetricsFile, AFailedRenameLeavesNoTemporaryFile) {
  testdir::TempDir dir("metrics");
  fs::create_directory(dir.Path / "brantle.prom");
  fs::create_directory(dir.Path / "brantle.prom" / "inside");
  EXPECT_FALSE(writeMetricsFile(testdir::utf8(dir.Path), "a 1\n").ok());
  EXPECT_EQ(entries(dir.Path), std::vector<std::string>{"brantle.prom"});
  EXPECT_TRUE(fs::is_directory(dir.Path / "brantle.prom"));
}

}  // namespace
