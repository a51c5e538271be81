// The last line feed before a position. A line's start is looked for
// backwards from where a keyword was found in it, across up to the whole
// line, so this must not go byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The last '\n' in [b, e), or nullptr.
inline const char* lastNewline(const char* b, const char* e) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(b, '\n', size_t(e - b)));
#else
  // Eight bytes at a time while none of them is a line feed.
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (e - b >= 8) {
    uint64_t w;
    std::memcpy(&w, e - 8, 8);
    uint64_t x = w ^ (ones * '\n');  // a zero byte where w holds a line feed
    if ((x - ones) & ~x & highs) break;
    e -= 8;
  }
  while (e > b)
    if (*--e == '\n') return e;
  return nullptr;
#endif
}
