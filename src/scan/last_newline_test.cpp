#include "scan/last_newline.h"

#include <gtest/gtest.h>

#include <string>

// Every length up to past two of the eight-byte steps, with a line feed at
// every place, two line feeds, or none; line feeds just outside the range
// must not count. Compared with a byte-by-byte search.
TEST(LastNewline, EveryPlaceInRangesOfEveryLength) {
  for (size_t len = 0; len <= 40; len++) {
    for (size_t a = 0; a <= len; a++) {    // a == len: no line feed
      for (size_t b = a; b <= len; b++) {  // a second one, or none
        std::string s(len + 2, 'x');
        s.front() = s.back() = '\n';  // outside [1, len + 1)
        if (a < len) s[1 + a] = '\n';
        if (b < len) s[1 + b] = '\n';
        const char* begin = s.data() + 1;
        const char* want = nullptr;
        for (size_t i = len; i-- > 0;)
          if (begin[i] == '\n') {
            want = begin + i;
            break;
          }
        ASSERT_EQ(lastNewline(begin, begin + len), want) << "length " << len << ", at " << a << " and " << b;
      }
    }
  }
}
