/*
 * Checks the conversion by comparing it with a reference converter on fixed and random unit
 * sequences, and the line-feed search and mark test against tables of wanted results. The tests
 * hold text as code unit values, and utf16Bytes lays these out in the byte order asked for. The
 * wanted UTF-8 is made from the same units without a byte order, so both orders must give one
 * result.
 */
#include "scan/utf16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/utf_reference.h"

namespace {

// The output must have utf8PerUnit bytes a unit before utf16ToUtf8 writes to it, and is then cut
// to the count returned: the pair D83D DE00 gets six bytes and keeps four.
std::string convert(const std::vector<uint16_t>& units, bool big) {
  std::string bytes = reference::utf16Bytes(units, big);
  std::string out(units.size() * utf8PerUnit, '\0');
  out.resize(utf16ToUtf8(bytes.data(), units.size(), big, out.data()));
  return out;
}

// Each case is converted as it is and behind runs of ASCII of every length
// up to 17, so that it lands at every place of the eight- and four-unit
// steps, in both byte orders.
TEST(Utf16ToUtf8, MatchesTheReference) {
  struct Case {
    const char* What;
    std::vector<uint16_t> Units;
  } cases[] = {
      {"empty", {}},
      {"ASCII", {'E', 'r', 'r', 'o', 'r', ' ', 'x', '\r', '\n'}},
      {"NUL and DEL", {0x0000, 'a', 0x007F}},
      {"two bytes", {0x0080, 0x00E9, 0x07FF}},
      {"three bytes", {0x0800, 0x4E2D, 0xFEFF, 0xFFFD, 0xFFFF}},
      {"Cyrillic", {0x041E, 0x0448, 0x0438, 0x0431, 0x043A, 0x0430}},
      {"a pair", {0xD83D, 0xDE00}},
      {"the first and the last pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
      {"a high surrogate alone", {'a', 0xD83D, 'b'}},
      {"a high surrogate last", {'a', 0xD83D}},
      {"a low surrogate alone", {'a', 0xDE00, 'b'}},
      {"a low before a high", {0xDE00, 0xD83D}},
      {"two highs, then a low", {0xD83D, 0xD83D, 0xDE00}},
      {"a high before a line feed", {0xD83D, '\n', 0xDE00}},
      {"units whose low byte is a line feed", {0x0A0A, 0x010A, 0x0A00}},
      {"ASCII beside a unit with a zero low byte", {'a', 0x0100, 'b', 0x4100}},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      for (size_t lead = 0; lead <= 17; lead++) {
        std::vector<uint16_t> units(lead, 'x');
        units.insert(units.end(), c.Units.begin(), c.Units.end());
        // The ASCII behind each case shows that the units after it are neither skipped nor read
        // twice, above all when a pair takes two units.
        units.insert(units.end(), 9, 'y');
        EXPECT_EQ(convert(units, big), reference::fromUtf16(units))
            << c.What << ", after " << lead << (big ? " (big-endian)" : " (little-endian)");
      }
    }
  }
}

// Random text, mostly ASCII with every other kind of unit mixed in.
TEST(Utf16ToUtf8, RandomTextMatchesTheReference) {
  // The fixed seed gives the same texts on each run, so the round number in a failure is enough to
  // find its input again.
  std::mt19937 rng(1617);
  for (int round = 0; round < 2000; round++) {
    std::vector<uint16_t> units(rng() % 200);
    for (uint16_t& u : units) {
      switch (rng() % 8) {
        case 0: u = uint16_t(0xD800 + rng() % 0x800); break;  // any surrogate
        case 1: u = uint16_t(rng()); break;
        case 2: u = uint16_t(0x80 + rng() % 0x780); break;
        default: u = uint16_t(rng() % 0x80);
      }
    }
    bool big = round % 2 != 0;
    ASSERT_EQ(convert(units, big), reference::fromUtf16(units)) << "round " << round;
  }
}

// A match must start on a whole unit. In little-endian order the fifth row is 0A 00 0A 0A 00 0A 0A
// 01, where the bytes 0A 00 also stand at offset 3, across two units, and must not count.
TEST(Utf16, LastLineFeedUnit) {
  struct Case {
    std::vector<uint16_t> Units;
    ptrdiff_t Want;
  } cases[] = {
      {{}, -1},
      {{'a', 'b'}, -1},
      {{'\n'}, 0},
      {{'a', '\n', 'b', '\n', 'c'}, 3},
      {{'\n', 0x0A0A, 0x0A00, 0x010A}, 0},  // other units holding the byte 0A
      {{'a', 0x0A00, 0x000A, 0x0A00}, 2},
  };
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      std::string bytes = reference::utf16Bytes(c.Units, big);
      EXPECT_EQ(lastLineFeedUnit(bytes.data(), c.Units.size(), big), c.Want)
          << reference::fromUtf16(c.Units) << (big ? " (big-endian)" : "");
    }
}

TEST(Utf16, TheMarkDecides) {
  struct Case {
    unsigned char A, B;
    TextEncoding Want;
  } cases[] = {
      {0xFF, 0xFE, TextEncoding::Utf16LE}, {0xFE, 0xFF, TextEncoding::Utf16BE},
      {0xEF, 0xBB, TextEncoding::Bytes},   {'a', 0x00, TextEncoding::Bytes},  // no mark: never guessed
      {0xFE, 0xFE, TextEncoding::Bytes},   {0xFF, 0xFF, TextEncoding::Bytes},
  };
  for (const Case& c : cases) EXPECT_EQ(encodingOf(c.A, c.B), c.Want) << int(c.A) << " " << int(c.B);
}

}  // namespace
