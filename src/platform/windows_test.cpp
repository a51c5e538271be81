// The Windows file seam against devices. The file compiles to nothing on
// POSIX, where posix_test.cpp covers FIFOs and devices.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

// Only a disk file is read: a device such as NUL opens, but its handle is
// not a disk file, so the open for reading is refused. The device is named
// by its device path: a bare "NUL" is a reserved name, which goes to the
// system in its \\?\ form and so names a file of that name.
TEST(OpenForReading, DevicesAreRefused) {
  std::string file = "brantle-open-test.log";
  platform::File f = platform::openFile(file, platform::OpenMode::Truncate);
  ASSERT_TRUE(platform::isOpen(f));
  platform::closeFile(f);
  struct Case {
    const char* What;
    std::string Path;
    bool Opens;
  } cases[] = {
      {"a disk file", file, true},
      {"the null device by its device path", "\\\\.\\NUL", false},
  };
  for (const Case& c : cases) {
    platform::File r = platform::openFile(c.Path, platform::OpenMode::Read);
    EXPECT_EQ(platform::isOpen(r), c.Opens) << c.What;
    platform::closeFile(r);
  }
  // Appending to a device is not refused: records may go anywhere the user
  // points them.
  platform::File w = platform::openFile("\\\\.\\NUL", platform::OpenMode::Append);
  EXPECT_TRUE(platform::isOpen(w));
  EXPECT_TRUE(platform::writeFile(w, "record\n"));
  platform::closeFile(w);
  std::remove(file.c_str());
}

// The tests are started by a shell or by ctest, not by the service control
// manager, so the program asks it nothing (under Wine that would cost 10 s).
TEST(ServiceMode, AProcessNotStartedByTheServiceManagerIsAConsoleProgram) {
  EXPECT_FALSE(platform::startedByServiceManager());
  int ran = 0;
  static int* seen;
  seen = &ran;
  EXPECT_EQ(platform::runProgram(
                [] {
                  *seen = platform::serviceMode() ? 2 : 1;
                  return 7;
                },
                nullptr),
            7);
  EXPECT_EQ(ran, 1);
}

// A write the system takes only in part goes on with the rest, and fails
// when the rest is refused: a record cut short is never counted as written.
// Under Wine a file size limit makes such a write (ctest runs this test
// alone under one, with SIGXFSZ ignored, and names the limit in
// BRANTLE_FILE_SIZE_LIMIT): the first WriteFile takes what fits below it.
TEST(PartialWrite, TheRestOfAWriteTakenInPartIsWrittenOrTheWriteFails) {
  const char* limit = std::getenv("BRANTLE_FILE_SIZE_LIMIT");
  if (!limit) GTEST_SKIP() << "run by ctest under a file size limit";
  const size_t cap = size_t(std::atoll(limit));
  ASSERT_GT(cap, 0u);
  const std::string file = "brantle-partial-write-test.log";
  const std::string record(cap + 5000, 'r');
  const std::string_view v(record);
  const std::string_view parts[] = {v.substr(0, 10), v.substr(10)};
  struct Case {
    const char* What;
    platform::OpenMode Mode;
    bool Parts;
  } cases[] = {
      {"one write, file opened for appending", platform::OpenMode::Append, false},
      {"in parts, file opened for appending", platform::OpenMode::Append, true},
      {"one write, file emptied", platform::OpenMode::Truncate, false},
  };
  for (const Case& c : cases) {
    std::remove(file.c_str());
    platform::File f = platform::openFile(file, c.Mode);
    ASSERT_TRUE(platform::isOpen(f)) << c.What;
    bool wrote = c.Parts ? platform::writeFileParts(f, parts, 2) : platform::writeFile(f, v);
    platform::closeFile(f);
    EXPECT_FALSE(wrote) << c.What;
    // The system did take a part: the write under test was a partial one.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    EXPECT_EQ(size_t(in.tellg()), cap) << c.What;
  }
  std::remove(file.c_str());
}

}  // namespace
#endif
