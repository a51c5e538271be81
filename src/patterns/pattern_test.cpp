#include "patterns/pattern.h"

#include <gtest/gtest.h>

#include "testing/bytes.h"

#include <string>

namespace {

using namespace std::string_literals;

struct MatchCase {
  std::string Element;
  std::string Name;
  bool Want;
};

void expectMatches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    ASSERT_TRUE(validElement(c.Element)) << showBytes(c.Element);
    EXPECT_EQ(matchName(c.Element, c.Name), c.Want)
        << "element " << showBytes(c.Element) << " name " << showBytes(c.Name);
  }
}

TEST(MatchName, StarsAndLiterals) {
  expectMatches({
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"*", "", true},
      {"*", "anything.log", true},
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"*a", "a", true},
      {"*a", "bba", true},
      {"*a", "ab", false},
      {"*.log", "app.log", true},
      {"*.log", "app.log.1", false},
      {"*.log", ".log", true},
      {"app*.log", "app.log", true},
      {"app*.log", "app1.log", true},
      {"app*.log", "app_old.log", true},
      {"app*.log", "App1.log", false},  // letter case matters
      {"app*.log", "app1.LOG", false},
      {"app*.log", "APP1.LOG", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "axbxcxc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcx", false},
      {"*ab*ab", "abab", true},
      {"*ab*ab", "ababab", true},
      {"*x*", "axb", true},
      {"*x*", "ab", false},
      // adjacent stars are one star; "**" does not reach across separators
      {"**", "", true},
      {"**", "abc", true},
      {"a**b", "ab", true},
      {"a**b", "axyzb", true},
      {"**.log", "x.log", true},
      {"a***", "a", true},
      {"**a**b**", "xaybz", true},
      // outside a class these are ordinary bytes
      {"]", "]", true},
      {"a]b", "a]b", true},
      {"-", "-", true},
      {"^x", "^x", true},
      {"!x", "!x", true},
      {"a-b", "a-b", true},
      {"a-b", "ab", false},
      {"\\", "\\", true},  // never an escape
  });
}

TEST(MatchName, QuestionMarkTakesOneCharacter) {
  expectMatches({
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"???", "abc", true},
      {"app?.log", "app1.log", true},
      {"app?.log", "app.log", false},
      {"app?.log", "app12.log", false},
      {"?", "\xC3\xA9", true},  // é, two bytes
      {"??", "\xC3\xA9", false},
      {"?", "\xE6\x97\xA5", true},      // 日, three bytes
      {"?", "\xF0\x9F\x98\x80", true},  // emoji, four bytes
      {"??", "\xF0\x9F\x98\x80", false},
      {"caf?.log", "caf\xC3\xA9.log", true},
      {"caf??.log", "caf\xC3\xA9.log", false},
      // every byte that begins no valid sequence is one character
      {"?", "\xFF", true},
      {"?", "\xFF\xFE", false},
      {"??", "\xFF\xFE", true},
      {"?", "\xC3", true},       // cut sequence
      {"?", "\xE2\x82", false},  // two stray bytes, two characters
      {"??", "\xE2\x82", true},
      {"?", "\xC0\xAF", false},      // overlong: two invalid bytes
      {"?", "\xED\xA0\x80", false},  // surrogate: three invalid bytes
      {"???", "\xED\xA0\x80", true},
      {"?", "\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"a?c",
       "a\xFF"
       "c",
       true},
      {"?\xA9", "\xC3\xA9", false},  // "?" took both bytes of é
      {"?", "\0"s, true},
  });
}

TEST(MatchName, StarMayEndInsideAMultiByteCharacter) {
  expectMatches({
      {"*\xA9.log", "caf\xC3\xA9.log", true},  // rest matched from the second byte of é
      {"*\xA9", "\xC3\xA9", true},
      {"*\xC3", "\xC3\xA9", false},  // the last chunk must end the name
      {"caf\xC3*", "caf\xC3\xA9", true},
      {"*?", "\xC3\xA9", true},
      {"*?", "a\xC3\xA9", true},
      {"*?b",
       "\xC3\xA9"
       "b",
       true},
      {"*?\xA9", "\xC3\xA9", false},     // "?" on é or on the stray 0xA9: nothing left for the literal
      {"*?\xA9", "x\xC3\xA9", false},    // from x, from 0xC3 or from 0xA9: no 0xA9 after "?"
      {"*?\xA9", "\xC3\xA9\xA9", true},  // "?" takes é, the literal the stray 0xA9
      {"*\x97\xA5*", "\xE6\x97\xA5", true},
      {"*[\xC3\xA9]", "\xC3\xA9", true},
      {"*[^x]", "\xC3\xA9", true},
  });
}

TEST(MatchName, CharacterClasses) {
  expectMatches({
      {"[abc]", "a", true},
      {"[abc]", "c", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[abc]", "ab", false},
      {"app[0-9].log", "app1.log", true},
      {"app[0-9].log", "app_.log", false},
      {"app[0-9].log", "app10.log", false},
      {"[a-c]", "a", true},
      {"[a-c]", "b", true},
      {"[a-c]", "c", true},
      {"[a-c]", "d", false},
      {"[a-c]", "B", false},
      {"[a-cx-z]", "y", true},
      {"[a-c0]", "0", true},
      // a range whose first character is higher covers nothing
      {"[c-a]", "b", false},
      {"[c-a]", "a", false},
      {"[c-a]", "c", false},
      {"[c-ax]", "x", true},
      {"[^c-a]", "b", true},
      {"[a-a]", "a", true},
      // negation by "^" right after "["; "!" is a member
      {"[^a]", "b", true},
      {"[^a]", "a", false},
      {"[^a]", "", false},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[!a]", "!", true},
      {"[!a]", "a", true},
      {"[!a]", "b", false},
      {"[a^]", "^", true},
      {"[a^]", "b", false},
      {"[^^]", "^", false},
      {"[^^]", "a", true},
      // wildcard characters as members
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[*]*", "*x", true},
      {"[?]", "?", true},
      {"[?]", "x", false},
      {"[[]", "[", true},
      {"[[]", "a", false},
      {"[*-?]", "0", true},  // 0x2A..0x3F
      {"[*-?]", "@", false},
      {"[a]]", "a]", true},
      {"[a]]", "a", false},
      {"[a][b]", "ab", true},
      {"[a][b]", "ba", false},
      // classes compare code points
      {"[\xC3\xA9]", "\xC3\xA9", true},  // [é]
      {"[\xC3\xA9]", "e", false},
      {"[\xC3\xA9]", "\xC3", false},
      {"[^\xC3\xA9]", "e", true},
      {"[^\xC3\xA9]", "\xC3\xA9", false},
      {"[\xCE\xB1-\xCF\x89]", "\xCE\xBB", true},       // [α-ω] λ
      {"[\xCE\xB1-\xCF\x89]", "\xCE\x9B", false},      // Λ
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},       // [à-ÿ] é
      {"[a-\xF0\x9F\x98\x80]", "\xE6\x97\xA5", true},  // up to an emoji
      {"[\xE6\x97\xA5][\xE5\xBF\x97]", "\xE6\x97\xA5\xE5\xBF\x97", true},
      // a stray byte is U+FFFD to a class
      {"[^a]", "\xFF", true},
      {"[\xEF\xBF\xBD]", "\xFF", true},
      {"[\xEF\xBF\xBD]", "\x80", true},
      {"[\xEF\xBF\xBD]", "\xEF\xBF\xBD", true},
      {"[\xEF\xBF\xBD]", "a", false},
      {"[a-z]", "\xFF", false},
      {"a[^b]c",
       "a\x80"
       "c",
       true},
  });
}

TEST(ValidElement, MalformedClasses) {
  struct Case {
    std::string Element;
    bool Valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"*?", true},
      {"]", true},
      {"a]b", true},
      {"-", true},
      {"[a]", true},
      {"[^a]", true},
      {"[a-z0-9_]", true},
      {"[[]", true},
      {"[*?]", true},
      {"[!]", true},
      {"[a^]", true},
      {"[^^]", true},
      {"[a]]", true},
      {"[c-a]", true},
      {"[\xC3\xA9-\xC3\xBC]", true},
      {"[\xEF\xBF\xBD]", true},
      {"[a][b]*[c]", true},
      {"\xFF*", true},  // stray bytes outside classes are fine
      // not closed within the element
      {"[", false},
      {"[a", false},
      {"a[", false},
      {"app[1.log", false},
      {"[^", false},
      {"[^a", false},
      {"[a-", false},
      {"[a-b", false},
      {"[\xC3\xA9", false},
      {"ok*[a]x[", false},
      // no member
      {"[]", false},
      {"[]a]", false},
      {"[]]", false},
      {"[^]", false},
      {"[^]a]", false},
      // "-" or "]" where a member or the end of a range belongs
      {"[-]", false},
      {"[-a]", false},
      {"[a-]", false},
      {"[^-a]", false},
      {"[a-]b]", false},
      {"[a-b-c]", false},
      {"[a--]", false},
      {"[a-c-]", false},
      // members that are not valid UTF-8
      {"[\xFF]", false},
      {"[\x80]", false},
      {"[a-\xFF]", false},
      {"[\xFF-a]", false},
      {"[\xC3]", false},
      {"[\xC0\xAF]", false},
      {"[\xED\xA0\x80]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validElement(c.Element), c.Valid) << showBytes(c.Element);
}

}  // namespace
