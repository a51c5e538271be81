// File times as signed 64-bit nanoseconds since the Unix epoch. That count
// ends in the year 2262; a later (or earlier) time saturates at its end
// instead of overflowing, so it still ranks as the newest (or oldest).
#pragma once

#include <cstdint>
#include <limits>

namespace platform {

// seconds and nanoseconds (0..999999999) since 1970.
inline int64_t unixTimeNs(int64_t sec, int64_t nsec) {
  int64_t ns;
  if (__builtin_mul_overflow(sec, int64_t(1000000000), &ns) || __builtin_add_overflow(ns, nsec, &ns))
    return sec < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return ns;
}

// A Windows file time: 100 ns ticks since 1601.
inline int64_t fileTimeTicksNs(uint64_t ticks) {
  constexpr uint64_t ticksTo1970 = 116444736000000000ULL;
  constexpr int64_t maxNs = std::numeric_limits<int64_t>::max();
  if (ticks >= ticksTo1970) {
    uint64_t since = ticks - ticksTo1970;
    return since > uint64_t(maxNs / 100) ? maxNs : int64_t(since) * 100;
  }
  // Before 1970 the count reaches back only to 1677, not to 1601.
  uint64_t before = ticksTo1970 - ticks;
  return before > uint64_t(maxNs / 100) ? -maxNs - 1 : -int64_t(before) * 100;
}

}  // namespace platform
