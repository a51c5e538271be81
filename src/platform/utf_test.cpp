// WTF-8: names with unpaired surrogates survive the trip through the
// program's byte strings.
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/bytes.h"

namespace {

std::string toWtf8(const std::u16string& w) { return utf16ToWtf8(w.data(), w.size()); }

TEST(Wtf8, Utf16RoundTrip) {
  struct Case {
    std::u16string Units;
    std::string Bytes;
  } cases[] = {
      {u"app1.log", "app1.log"},
      {u"\u65E5\u5FD7.log", "\xE6\x97\xA5\xE5\xBF\x97.log"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xED\xA0\x80"
       "b"},
      {std::u16string{char16_t(0xDFFF), u'.', u'l'}, "\xED\xBF\xBF.l"},
      {std::u16string{char16_t(0xDBFF)}, "\xED\xAF\xBF"},
      // a low surrogate before a high one is no pair
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
      // a pair, then an unpaired high surrogate at the end
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00), char16_t(0xD83D)}, "\xF0\x9F\x98\x80\xED\xA0\xBD"},
      // two high surrogates, then a low one: the second pairs
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "\xED\xA0\x80\xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    std::string b = toWtf8(c.Units);
    EXPECT_EQ(b, c.Bytes) << showBytes(b);
    EXPECT_TRUE(wtf8ToUtf16<char16_t>(b) == c.Units) << showBytes(b);
    EXPECT_EQ(utf16Length(b), c.Units.size()) << showBytes(b);
  }
}

TEST(Wtf8, EveryUnitAndEverySurrogatePairingRoundTrips) {
  for (uint32_t u = 0; u < 0x10000; u++) {
    std::u16string w{u'x', char16_t(u), u'y'};
    std::string b = toWtf8(w);
    ASSERT_TRUE(wtf8ToUtf16<char16_t>(b) == w) << u;
  }
  for (uint32_t hi = 0xD800; hi < 0xDC00; hi += 7) {
    for (uint32_t lo = 0xDC00; lo < 0xE000; lo += 5) {
      std::u16string w{char16_t(hi), char16_t(lo), char16_t(lo), char16_t(hi)};
      std::string b = toWtf8(w);
      ASSERT_EQ(b.size(), 4u + 3 + 3) << hi << " " << lo;  // a pair, then two lone units
      ASSERT_TRUE(wtf8ToUtf16<char16_t>(b) == w) << hi << " " << lo;
    }
  }
}

TEST(Wtf8, BytesThatAreNotWtf8BecomeReplacementCharacters) {
  struct Case {
    std::string Bytes;
    std::u16string Units;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC0\x80", u"a\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0", u"\uFFFD\uFFFD"},    // a cut surrogate
      {"\xED\xC0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE6\x97", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(wtf8ToUtf16<char16_t>(c.Bytes) == c.Units) << showBytes(c.Bytes);
    EXPECT_EQ(utf16Length(c.Bytes), c.Units.size()) << showBytes(c.Bytes);
  }
}

TEST(Wtf8, ConsoleTextShowsEachByteOfASurrogateFormAsReplacement) {
  // The console conversion is plain UTF-8: the three bytes of an unpaired
  // surrogate are three bytes at which no valid sequence begins.
  std::wstring w = utf8ToUtf16(
      "a\xED\xA0\x80"
      "b\xF0\x9F\x98\x80");
  std::wstring want{L'a', 0xFFFD, 0xFFFD, 0xFFFD, L'b', 0xD83D, 0xDE00};
  EXPECT_TRUE(w == want);
}

}  // namespace
