#include "scan/line_feeds.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Against a byte-by-byte count: every length around the 240-byte runs,
// line feeds anywhere (all of them, none, 255 in a row to one lane), and
// bytes above ASCII, whose signed value is never a line feed.
TEST(CountLineFeeds, CountsEveryLineFeedAtEveryLengthAndOffset) {
  std::mt19937 rng(7);
  for (size_t len : {0, 1, 15, 16, 17, 239, 240, 241, 479, 480, 481, 4096, 4097, 10000}) {
    for (int density : {0, 1, 10, 100}) {
      std::string s(len + 3, 'a');
      for (char& c : s) {
        int r = int(rng() % 100);
        c = r < density ? '\n' : r % 2 ? char(0x8A) : char('a' + r % 26);
      }
      for (size_t off = 0; off < 3; off++) {
        const char* b = s.data() + off;
        uint64_t want = 0;
        for (size_t i = 0; i < len; i++) want += b[i] == '\n';
        EXPECT_EQ(countLineFeeds(b, b + len), want)
            << len << " bytes, density " << density << ", offset " << off;
      }
    }
  }
  std::string feeds(4000, '\n');
  EXPECT_EQ(countLineFeeds(feeds.data(), feeds.data() + feeds.size()), 4000u);
}

}  // namespace
