/*
 * Checks trim against a hand-written list of white-space characters, a table of lookalikes and
 * broken byte sequences, and the system's Unicode property file where there is one. The list and
 * the table state the expected texts outright; the property test sweeps the code points instead,
 * encoding each with appendUtf8 and placing it before and after a letter. The tests share no state
 * that changes.
 */
#include "tasks/trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/utf.h"

namespace {

using namespace std::string_literals;

std::string hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that 0xC2 gives the indexes 12 and 2; as a signed char its
  // shift would be negative and index before the digits.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

// Every character with the Unicode White_Space property.
const char* const whiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",                                                                  // U+2028
    "\xE2\x80\xA9",                                                                  // U+2029
    "\xE2\x80\xAF",                                                                  // U+202F
    "\xE2\x81\x9F",                                                                  // U+205F
    "\xE3\x80\x80",  // U+3000 ideographic space
};

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const char* ws : whiteSpace) {
    std::string w = ws;
    // With nothing but white space the front loop takes everything, and the back loop has nothing
    // left to test.
    EXPECT_EQ(trim(w), "") << hex(w);
    EXPECT_EQ(trim(w + w), "") << hex(w);
    EXPECT_EQ(trim(w + "a b" + w), "a b") << hex(w);
    EXPECT_EQ(trim(w + " " + w + "x" + w + "\t" + w), "x") << hex(w);
    EXPECT_EQ(trim("a" + w + "b"), "a" + w + "b") << "inner " << hex(w);
  }
  // All of them together, in both orders.
  std::string all;
  for (const char* ws : whiteSpace) all += ws;
  // The middle character is E4 B8 AD: the back loop must not take its last byte for part of a
  // white-space character.
  EXPECT_EQ(trim(all + "\xE4\xB8\xAD" + all), "\xE4\xB8\xAD");
  std::string rev;
  for (auto it = std::rbegin(whiteSpace); it != std::rend(whiteSpace); ++it) rev += *it;
  EXPECT_EQ(trim(rev + "k" + all), "k");
}

// The NUL case needs the s suffix, since a std::string made from a plain literal ends at the first
// NUL. In C2 A0 A0 C2 A0 each end loses its two-byte space, and the single A0 left has no lead
// byte, so it stays.
TEST(Trim, LeavesOtherCharactersAndInvalidBytes) {
  struct Case {
    const char* What;
    std::string In;
    std::string Want;
  } cases[] = {
      {"byte-order mark U+FEFF", " \xEF\xBB\xBF ", "\xEF\xBB\xBF"},
      {"zero-width space U+200B", "\xE3\x80\x80name\xE2\x80\x8B\xE3\x80\x80", "name\xE2\x80\x8B"},
      {"U+200C, U+200D, U+2060", "\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0",
       "\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0"},
      {"U+180E is no longer white space", "\xE1\xA0\x8E", "\xE1\xA0\x8E"},
      {"neighbours of white space", "\xE2\x80\xA7\xE2\x80\xB0\xE1\x9A\x81\xC2\x84\xC2\xA1\xE3\x80\x81",
       "\xE2\x80\xA7\xE2\x80\xB0\xE1\x9A\x81\xC2\x84\xC2\xA1\xE3\x80\x81"},
      {"information separators 1C..1F", "\x1C\x1D x \x1E\x1F", "\x1C\x1D x \x1E\x1F"},
      {"NUL", " \0 "s, "\0"s},
      {"lone 0x85 and 0xA0 stop trimming", " \x85 a \xA0 ", "\x85 a \xA0"},
      {"lone 0xA0 after a real no-break space", "\xC2\xA0\xA0\xC2\xA0", "\xA0"},
      {"cut lead byte at the end", "a \xC2", "a \xC2"},
      {"cut ideographic space at the end", "a\xE3\x80", "a\xE3\x80"},
      {"cut ideographic space at the start", "\x80\x80 a", "\x80\x80 a"},
      {"cut sequence before a real space", "\xE2\x80\xE2\x80\x80", "\xE2\x80"},
      {"overlong space C0 A0", "\xC0\xA0", "\xC0\xA0"},
      {"inner white space untouched", "\t Out  of\xE3\x80\x80memory \r", "Out  of\xE3\x80\x80memory"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.In), c.Want) << c.What;
}

TEST(Trim, ReturnsAViewIntoItsArgument) {
  // The text needs a variable of its own, because the view points into its bytes and is used after
  // the call.
  std::string s = "  abc  ";
  std::string_view t = trim(s);
  EXPECT_EQ(t.data(), s.data() + 2);
  EXPECT_EQ(t.size(), 3u);
}

// Checks every code point against the White_Space property of the Unicode
// data files, when the system has them.
TEST(Trim, AgreesWithTheUnicodeWhiteSpaceProperty) {
  std::ifstream in("/usr/share/unicode/PropList.txt");
#ifdef _WIN32
  // Wine maps Z: to the host's root by default. A successful open clears the failure left by the
  // first try.
  if (!in) in.open("Z:/usr/share/unicode/PropList.txt");
#endif
  if (!in) GTEST_SKIP() << "/usr/share/unicode/PropList.txt is not readable (package unicode-data)";
  std::set<uint32_t> ws;
  std::string line;
  while (std::getline(in, line)) {
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::istringstream prop(line.substr(semi + 1));
    std::string name;
    if (!(prop >> name) || name != "White_Space") continue;  // not Pattern_White_Space
    std::string range = line.substr(0, semi);
    // stoul stops at the first character that is no hex digit, so "0009..000D" gives 9 here and 13
    // from the text after the dots: five code points. A line without dots keeps hi equal to lo.
    uint32_t lo = uint32_t(std::stoul(range, nullptr, 16)), hi = lo;
    if (size_t dots = range.find(".."); dots != std::string::npos)
      hi = uint32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (uint32_t cp = lo; cp <= hi; cp++) ws.insert(cp);
  }
  // A wrong count stops the test here, before a badly parsed file can make the sweep blame trim.
  ASSERT_EQ(ws.size(), 25u) << "unexpected PropList.txt";
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
    // Surrogates are not characters and have no well-formed UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string c;
    appendUtf8(c, cp);
    bool isWs = ws.count(cp) > 0;
    std::string front = c + "a", back = "a" + c;
    // ASSERT ends the sweep at the first mismatch instead of reporting up to a million.
    ASSERT_EQ(trim(front), isWs ? "a" : front) << std::hex << "U+" << cp;
    ASSERT_EQ(trim(back), isWs ? "a" : back) << std::hex << "U+" << cp;
  }
}

}  // namespace
