// The Windows file seam against devices. The file compiles to nothing on
// POSIX, where posix_test.cpp covers FIFOs and devices.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
#endif
