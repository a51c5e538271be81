/*
 * Checks the lowercase mapping at two levels. The code point tests run simpleLower against the
 * system's Unicode data, skipping when that cannot be read, and over the whole range for mappings
 * that land in ASCII. The string test feeds lowerForm valid and broken UTF-8, and so covers the
 * choice between ASCII folding and decoding as well as the replacement of invalid bytes.
 */
#include "scan/lowercase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The simple lowercase mapping (field 13) of every code point in the
// Unicode data file, when the system has it (Debian package unicode-data,
// version 15.0.0). Wine reaches the same path through drive Z:.
TEST(SimpleLower, MatchesUnicodeDataForEveryCodePoint) {
  const char* paths[] = {
      "/usr/share/unicode/UnicodeData.txt",
#ifdef _WIN32
      "Z:/usr/share/unicode/UnicodeData.txt",
#endif
  };
  std::ifstream in;
  for (const char* p : paths) {
    in.open(p);
    if (in) break;
    in.clear();
  }
  if (!in.is_open())
    GTEST_SKIP() << "/usr/share/unicode/UnicodeData.txt is not readable (package unicode-data)";
  // Each code point starts as its own lowercase form, so those the file omits or gives no mapping
  // are still checked: simpleLower must leave them alone.
  std::vector<uint32_t> want(0x110000);
  for (uint32_t cp = 0; cp < want.size(); cp++) want[cp] = cp;
  std::string line;
  size_t mappings = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t from = 0;
    // Splits by hand so that empty fields are kept and field 13 stays at index 13.
    for (;;) {
      size_t semi = line.find(';', from);
      f.push_back(line.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    // An empty field 13 means no lowercase mapping. For U+0041 it holds 0061, so want[0x41]
    // becomes 0x61.
    if (f.size() < 14 || f[13].empty()) continue;
    uint32_t cp = uint32_t(std::stoul(f[0], nullptr, 16));
    want[cp] = uint32_t(std::stoul(f[13], nullptr, 16));
    mappings++;
  }
  // Unicode 15.0 has 1433 simple lowercase mappings.
  ASSERT_EQ(mappings, 1433u) << "UnicodeData.txt is not version 15.0";
  int wrong = 0;
  for (uint32_t cp = 0; cp < want.size(); cp++) {
    // Every mismatch is counted, but only the first 20 are printed, so a wholly wrong table does
    // not flood the log.
    if (simpleLower(cp) != want[cp] && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "U+" << cp << ": got U+" << simpleLower(cp) << ", want U+" << want[cp];
  }
  EXPECT_EQ(wrong, 0);
}

// The probe search relies on this: probeFind sends only lines holding one of these two characters
// to the automaton. A third such character would make it miss keywords.
TEST(SimpleLower, OnlyU0130AndU212AMapFromNonAsciiToAscii) {
  std::set<uint32_t> toAscii;
  for (uint32_t cp = 0x80; cp <= 0x10FFFF; cp++)
    if (simpleLower(cp) < 0x80) toAscii.insert(cp);
  EXPECT_EQ(toAscii, (std::set<uint32_t>{0x130, 0x212A}));
  for (uint32_t cp = 0; cp < 0x80; cp++)
    EXPECT_EQ(simpleLower(cp), cp >= 'A' && cp <= 'Z' ? cp + 32 : cp) << cp;
  // Beyond Unicode, and values a decoder never produces, map to themselves.
  for (uint32_t cp : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(simpleLower(cp), cp);
}

// An invalid sequence yields one U+FFFD per byte, not one per sequence: the three surrogate bytes
// ED A0 80 become nine bytes. In the cut sequence before a letter, C3 and A are separate literals
// because a hex escape would swallow the A as another digit.
TEST(LowerForm, Table) {
  struct Case {
    const char* What;
    std::string In;
    std::string Want;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII letters only are folded", "ABC xyz [@`_~] 019", "abc xyz [@`_~] 019"},
      {"ASCII with NUL", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"Latin-1", "\xC3\x80\xC3\x89 \xC3\x9E", "\xC3\xA0\xC3\xA9 \xC3\xBE"},
      {"U+0130 becomes i", "\xC4\xB0stanbul", "istanbul"},
      {"Kelvin sign becomes k", "5\xE2\x84\xAA", "5k"},
      {"capital sigma always small sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      {"final sigma unchanged", "\xCF\x82", "\xCF\x82"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"titlecase dz", "\xC7\x85", "\xC7\x86"},
      {"Ohm sign", "\xE2\x84\xA6", "\xCF\x89"},
      {"Angstrom sign", "\xE2\x84\xAB", "\xC3\xA5"},
      {"U+023A grows to three bytes", "\xC8\xBA", "\xE2\xB1\xA5"},
      {"full-width", "\xEF\xBC\xA1", "\xEF\xBD\x81"},
      {"Deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"Adlam", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2"},
      {"no mapping: CJK, emoji", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"stray byte", "\xFF", "\xEF\xBF\xBD"},
      {"stray byte after a capital", "A\xFF", "a\xEF\xBF\xBD"},
      {"continuation byte alone", "\x80", "\xEF\xBF\xBD"},
      {"cut sequence, each byte", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut sequence then a letter",
       "\xC3"
       "A",
       "\xEF\xBF\xBD"
       "a"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+FFFD written out", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerForm(c.In), c.Want) << c.What;
}

}  // namespace
