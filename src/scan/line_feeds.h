// Counting the line feeds of a run of bytes (the lines read, for the
// metrics): on every byte the tail reader consumes, so not byte by byte
// through a wide counter, which the compiler does not turn into vector code.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of '\n' in [b, e).
inline uint64_t countLineFeeds(const char* b, const char* e) {
  uint64_t n = 0;
  // 16 byte-wide sums over 240 bytes cannot overflow; the inner loop
  // becomes vector compares and subtractions.
  constexpr size_t lanes = 16, run = 240;
  while (size_t(e - b) >= run) {
    uint8_t sum[lanes] = {};
    for (size_t i = 0; i < run; i += lanes)
      for (size_t j = 0; j < lanes; j++) sum[j] = uint8_t(sum[j] + (b[i + j] == '\n'));
    for (uint8_t s : sum) n += s;
    b += run;
  }
  for (; b < e; b++) n += *b == '\n';
  return n;
}
