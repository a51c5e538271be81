// Test helper: the local time of day read from another clock than the one
// under test. The unit tests run in a zone of their own, five and a half
// hours east of UTC, so that a time given in UTC shows: on POSIX main sets
// TZ before anything reads the zone, and ctest runs the Windows build under
// Wine with the same TZ (a Windows machine keeps its own zone).
#pragma once

#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <chrono>
#endif

namespace testclock {

// The zone the tests run in, as TZ spells it, and its offset from UTC.
inline constexpr const char* kZone = "<+0530>-5:30";
inline constexpr long kZoneOffsetSeconds = 5 * 3600 + 30 * 60;

inline std::string hms(unsigned h, unsigned m, unsigned s) {
  char t[9] = {char('0' + h / 10), char('0' + h % 10), ':', char('0' + m / 10), char('0' + m % 10), ':',
               char('0' + s / 10), char('0' + s % 10), '\0'};
  return t;
}

// "HH:MM:SS" of the local time now: on POSIX the UTC seconds moved by the
// zone's offset by hand (from the precise clock: time() may lag it by a
// tick across a second); on Windows what GetLocalTime says.
inline std::string localTimeOfDay() {
#ifdef _WIN32
  SYSTEMTIME t;
  GetLocalTime(&t);
  return hms(t.wHour, t.wMinute, t.wSecond);
#else
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long s = long((std::chrono::duration_cast<std::chrono::seconds>(now).count() + kZoneOffsetSeconds) % 86400);
  return hms(unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60));
#endif
}

}  // namespace testclock
