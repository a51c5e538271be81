// The unit tests' main: the tests' time zone is set before any test runs,
// since the program reads the zone once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/clock.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  ::setenv("TZ", testclock::kZone, 1);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
