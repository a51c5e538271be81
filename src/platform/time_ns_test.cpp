/*
 * Checks the conversions of Unix seconds and Windows ticks to signed 64-bit nanoseconds, chiefly
 * where the count runs out. Two tables pair inputs on either side of each limit with exact
 * results, and a last test compares neighbouring times for order.
 */
#include "platform/time_ns.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t maxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t minNs = std::numeric_limits<int64_t>::min();

TEST(FileTimes, UnixSecondsSaturateAtTheEndsOfTheRange) {
  struct Case {
    const char* What;
    // Nsec counts forward from Sec even before 1970, so -1 s with 999999999 ns is -1 ns.
    int64_t Sec, Nsec, Want;
  } cases[] = {
      {"the epoch", 0, 0, 0},
      {"an ordinary time", 1797000000, 123456789, 1797000000123456789},
      {"before 1970", -1, 999999999, -1},
      {"the last representable nanosecond", 9223372036, 854775807, maxNs},
      {"one nanosecond later", 9223372036, 854775808, maxNs},
      {"the year 2300", 10413792000, 0, maxNs},
      {"the largest seconds", std::numeric_limits<int64_t>::max(), 999999999, maxNs},
      {"the first representable second", -9223372036, 0, -9223372036000000000},
      {"long before 1678", -9223372037, 0, minNs},
      {"the smallest seconds", std::numeric_limits<int64_t>::min(), 0, minNs},
  };
  // EXPECT lets the remaining rows run after a mismatch; What tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(platform::unixTimeNs(c.Sec, c.Nsec), c.Want) << c.What;
}

TEST(FileTimes, WindowsTicksSaturateAtTheEndOfTheRange) {
  // Written out again rather than shared with the header, so a change to the constant there fails
  // here. A tick is 100 ns, so the last one in range gives 9223372036854775800, 7 short of maxNs.
  constexpr uint64_t epoch = 116444736000000000ULL;  // 1970 in ticks since 1601
  struct Case {
    const char* What;
    uint64_t Ticks;
    int64_t Want;
  } cases[] = {
      {"1601", 0, minNs},
      {"1677, the first tick within the range", epoch - uint64_t(maxNs / 100), -(maxNs / 100 * 100)},
      {"one tick earlier", epoch - uint64_t(maxNs / 100) - 1, minNs},
      {"the Unix epoch", epoch, 0},
      {"an ordinary time", epoch + 17970000001234567ULL, 1797000000123456700},
      {"the last tick within the range", epoch + uint64_t(maxNs / 100), maxNs / 100 * 100},
      {"one tick later", epoch + uint64_t(maxNs / 100) + 1, maxNs},
      {"the year 2300 (10413792000 s)", epoch + 104137920000000000ULL, maxNs},
      {"the largest file time", 0x7FFFFFFFFFFFFFFFULL, maxNs},
      {"all bits set", ~0ULL, maxNs},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::fileTimeTicksNs(c.Ticks), c.Want) << c.What;
}

// A later time never ranks before an earlier one, across the end of the range.
TEST(FileTimes, OrderIsKept) {
  // Must stay ascending, since each entry is compared with the one before. The first two both
  // saturate to minNs and the last two to maxNs, so the check allows equality.
  int64_t secs[] = {-20000000000, -9223372037, 0, 1797000000, 9223372036, 9223372037, 40000000000};
  for (size_t i = 1; i < sizeof secs / sizeof secs[0]; i++)
    EXPECT_LE(platform::unixTimeNs(secs[i - 1], 0), platform::unixTimeNs(secs[i], 0)) << secs[i];
}

}  // namespace
