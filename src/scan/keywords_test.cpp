#include "scan/keywords.h"

#include <gtest/gtest.h>

#include "scan/kernels.h"
#include "scan/lowercase.h"
#include "testing/bytes.h"
#include "testing/utf_reference.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using Matches = std::vector<std::pair<std::string, int>>;

// The text in a heap block of exactly its size, so that a read past its end
// is caught by AddressSanitizer.
struct Exact {
  std::unique_ptr<char[]> Buf;
  size_t Size;
  explicit Exact(std::string_view s) : Buf(new char[s.size()]), Size(s.size()) {
    if (!s.empty()) std::memcpy(Buf.get(), s.data(), s.size());
  }
  std::string_view view() const { return {Buf.get(), Size}; }
};

int find(const Strings& keywords, std::string_view line) {
  KeywordSet ks = makeKeywordSet(keywords);
  Exact e(line);
  return findKeyword(ks, e.view());
}

void collect(void* ctx, std::string_view line, int k) {
  static_cast<Matches*>(ctx)->emplace_back(std::string(line), k);
}

Matches scan(KeywordSet& ks, std::string_view region) {
  Exact e(region);
  Matches got;
  scanLines(ks, e.Buf.get(), e.Buf.get() + e.Size, collect, &got);
  return got;
}

// The same, with readable bytes after the region: they may be loaded but
// must never be reported, even when they hold a keyword.
Matches scanPadded(KeywordSet& ks, std::string_view region, std::string_view bait) {
  std::string padded(region);
  while (padded.size() < region.size() + 64) padded.append(bait);
  padded.resize(region.size() + 64);
  Exact e(padded);
  Matches got;
  scanLines(ks, e.Buf.get(), e.Buf.get() + region.size(), collect, &got, e.Buf.get() + e.Size);
  return got;
}

struct FindCase {
  const char* What;
  Strings Keywords;
  std::string Line;
  int Want;
};

TEST(FindKeyword, LetterCaseOrderAndEmptyKeywords) {
  const FindCase cases[] = {
      {"folded line", {"error"}, "An ERROR occurred", 0},
      {"folded keyword", {"ERROR"}, "an error", 0},
      {"both mixed", {"ErRoR"}, "eRrOr", 0},
      {"anywhere", {"ora-"}, "xxORA-00600", 0},
      {"at the very end", {"error"}, "no error", 0},
      {"whole line", {"error"}, "error", 0},
      {"cut by a space", {"error"}, "err or", -1},
      {"keyword longer than the line", {"errors"}, "error", -1},
      {"empty line", {"error"}, "", -1},
      {"CR stays in the line", {"error"}, "error\r", 0},
      {"first in list order wins", {"critical", "error"}, "error then critical", 0},
      {"first in list order wins, late in the line",
       {"b", "a"},
       "a a a a a a a a a a a a a a a a a a a a b",
       0},
      {"second keyword when the first is absent", {"critical", "error"}, "just an Error", 1},
      {"repeated keyword: the first copy", {"x", "err", "ERR"}, "ERR", 1},
      {"empty keyword never matches", {""}, "anything", -1},
      {"empty keyword on empty line", {""}, "", -1},
      {"only empty keywords", {"", ""}, "x", -1},
      {"empty keyword skipped", {"", "a"}, "a", 1},
      {"k1,,k2", {"k1", "", "k2"}, "K2 here", 2},
      {"inner spaces", {"Out of memory"}, "java: OUT OF MEMORY!", 0},
      {"inner spaces must match", {"out of memory"}, "out  of memory", -1},
      // ASCII folding touches letters only: these pairs differ by 0x20
      {"[ is not {", {"[x]"}, "{x}", -1},
      {"@ is not `", {"@"}, "`", -1},
      {"^ is not ~", {"^"}, "~", -1},
      {"_ is not DEL", {"_"}, "\x7F", -1},
      {"] is not }", {"]"}, "}", -1},
      {"\\ is not |", {"\\"}, "|", -1},
      {"underscore", {"a_b"}, "A_B", 0},
      {"digits", {"0x1f"}, "0X1F", 0},
      {"NUL bytes", {"a\0b"s}, "xA\0By"s, 0},
  };
  for (const FindCase& c : cases) EXPECT_EQ(find(c.Keywords, c.Line), c.Want) << c.What;
}

TEST(FindKeyword, UnicodeLowercaseForms) {
  const FindCase cases[] = {
      // Kelvin sign U+212A lowercases to k
      {"keyword k, Kelvin sign in the line", {"k"}, "\xE2\x84\xAA", 0},
      {"keyword K, Kelvin sign in the line", {"K"}, "temp 5\xE2\x84\xAA", 0},
      {"Kelvin sign inside a word",
       {"kelvin"},
       "\xE2\x84\xAA"
       "ELVIN",
       0},
      {"Kelvin sign as keyword", {"\xE2\x84\xAA"}, "k", 0},
      {"Kelvin sign as keyword, capital line", {"\xE2\x84\xAA"}, "K", 0},
      {"Kelvin sign, later keyword", {"x", "k"}, "\xE2\x84\xAA", 1},
      {"Kelvin sign and another keyword", {"k", "x"}, "x\xE2\x84\xAA", 0},
      // U+0130 lowercases to i
      {"U+0130 keyword, ASCII i", {"\xC4\xB0"}, "i", 0},
      {"U+0130 keyword, ASCII I", {"\xC4\xB0"}, "I", 0},
      {"U+0130 in a word", {"\xC4\xB0stanbul"}, "ISTANBUL", 0},
      {"U+0130 in the line", {"i"}, "\xC4\xB0", 0},
      {"U+0130 in the line, long keyword", {"istanbul"}, "\xC4\xB0STANBUL", 0},
      {"dotless i has no lowercase", {"\xC4\xB1"}, "I", -1},
      {"dotless i is not i", {"i"}, "\xC4\xB1", -1},
      // sigma: capital always becomes the ordinary small sigma
      {"final sigma keyword, capitals in the line",
       {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       -1},
      {"capital keyword, final sigma in the line",
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       -1},
      {"small sigma keyword, capitals in the line",
       {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       0},
      {"capital keyword, capital line",
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       0},
      {"capital sigma against final sigma", {"\xCE\xA3"}, "\xCF\x82", -1},
      {"final sigma against final sigma", {"\xCF\x82"}, "\xCF\x82", 0},
      // capital sharp s U+1E9E becomes U+00DF, and nothing expands to ss
      {"sharp s keyword, capital sharp s in the line",
       {"\xC3\x9F"},
       "STRA\xE1\xBA\x9E"
       "E",
       0},
      {"capital sharp s keyword",
       {"\xE1\xBA\x9E"},
       "stra\xC3\x9F"
       "e",
       0},
      {"no expansion to ss", {"ss"}, "\xC3\x9F", -1},
      {"no expansion from ss", {"\xC3\x9F"}, "SS", -1},
      // other scripts
      {"Cyrillic capitals keyword",
       {"\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90"},
       "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB8",
       0},
      {"Cyrillic capitals line",
       {"\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
       "\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90!",
       0},
      {"Greek with tonos",
       {"\xCE\xA3\xCE\xA6\xCE\x86\xCE\x9B\xCE\x9C\xCE\x91"},
       "\xCF\x83\xCF\x86\xCE\xAC\xCE\xBB\xCE\xBC\xCE\xB1",
       0},
      {"full-width letters stay full-width",
       {"error"},
       "\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xB2\xEF\xBC\xAF\xEF\xBC\xB2",
       -1},
      {"full-width letters fold among themselves",
       {"\xEF\xBD\x85\xEF\xBD\x92\xEF\xBD\x92"},
       "\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xB2",
       0},
      {"ASCII keyword in a CJK line",
       {"error"},
       "\xE9\x94\x99\xE8\xAF\xAF ERROR \xE9\x94\x99\xE8\xAF\xAF",
       0},
      {"CJK keyword", {"\xE9\x94\x99\xE8\xAF\xAF"}, "x\xE9\x94\x99\xE8\xAF\xAFy", 0},
      {"non-ASCII keyword first, ASCII line", {"\xD0\xBE\xD1\x88", "error"}, "ERROR", 1},
      {"non-ASCII keyword first, found", {"\xD0\xBE\xD1\x88", "error"}, "error \xD0\x9E\xD0\xA8", 0},
      {"lowercase form grows: U+023A",
       {"\xE2\xB1\xA5"
        "x"},
       "\xC8\xBA"
       "X",
       0},
      {"Deseret, four bytes", {"\xF0\x90\x90\x80"}, "\xF0\x90\x90\xA8", 0},
      // every invalid byte is U+FFFD
      {"one invalid byte",
       {"\xFF"},
       "a\x80"
       "b",
       0},
      {"invalid keyword, valid line", {"\xFF"}, "abc \xC3\xA9", -1},
      {"two invalid bytes", {"\xFF\xFE"}, "\x80\x81", 0},
      {"two invalid bytes, not in a row",
       {"\xFF\xFE"},
       "\x80"
       "a\x81",
       -1},
      {"invalid byte against U+FFFD written out", {"\xFF"}, "\xEF\xBF\xBD", 0},
      {"U+FFFD written out against an invalid byte", {"\xEF\xBF\xBD"}, "\xC0", 0},
      {"cut sequence is not the character", {"\xC3"}, "\xC3\xA9", -1},
      {"cut sequence", {"\xC3"}, "\xC3x", 0},
      {"double-byte legacy text: any 4 invalid bytes", {"\xB4\xED\xCE\xF3"}, "x\xC1\xAC\xBD\xD3y", 0},
      {"double-byte legacy text: 3 are too few", {"\xB4\xED\xCE\xF3"}, "x\xC1\xAC\xBDy", -1},
      {"invalid bytes and a letter",
       {"\xFF"
        "A"},
       "\x80"
       "a",
       0},
  };
  for (const FindCase& c : cases)
    EXPECT_EQ(find(c.Keywords, c.Line), c.Want) << c.What << ": " << showBytes(c.Line);
}

TEST(FindKeyword, KeywordsLongerThan32Bytes) {
  const std::string kw = "a-very-long-keyword-of-more-than-32-bytes";  // 41 bytes
  std::string upper = kw;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  EXPECT_EQ(find({kw}, "xx " + upper + " yy"), 0);
  EXPECT_EQ(find({upper}, kw), 0);
  // a difference past the first 32 bytes, at each position
  for (size_t i = 0; i < kw.size(); i++) {
    std::string other = kw;
    other[i] = '#';
    EXPECT_EQ(find({kw}, "log: " + other + " end"), -1) << i;
    EXPECT_EQ(find({kw}, "log: " + other + " " + kw), 0) << i;
  }
  EXPECT_EQ(find({kw}, kw.substr(0, kw.size() - 1)), -1);
  const std::string cyr =
      "\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90 \xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A"
      "\xD0\x90 \xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90";  // 38 bytes
  const std::string cyrLower =
      "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1"
      "\xD0\xBA\xD0\xB0 \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";
  EXPECT_EQ(find({cyr}, "! " + cyrLower), 0);
  EXPECT_EQ(find({cyr}, "! " + cyrLower.substr(0, cyrLower.size() - 2)), -1);
}

// Places an inserted text at every offset of lines of every length up to
// 200 bytes: the vector loops read 16 bytes at a time at offsets, and the
// ends of a line are where they go wrong.
struct Sweep {
  const char* What;
  Strings Keywords;
  std::string Insert;  // what goes into the line
  int Want;            // keyword index found for it
  bool AsciiFillerOnly;
};

const Sweep sweeps[] = {
    {"short ASCII", {"err"}, "ERR", 0, false},
    {"one byte", {"q"}, "Q", 0, false},
    {"second keyword", {"critical", "error"}, "Error", 1, false},
    {"longer than 32 bytes",
     {"a-very-long-keyword-of-more-than-32-bytes"},
     "A-VERY-LONG-KEYWORD-OF-MORE-THAN-32-BYTES",
     0,
     false},
    {"Cyrillic",
     {"\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
     "\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90",
     0,
     false},
    {"Kelvin sign", {"k"}, "\xE2\x84\xAA", 0, false},
    {"U+0130 in the line", {"ai"}, "A\xC4\xB0", 0, false},
    {"mixed keyword set", {"\xD0\xBE\xD1\x88", "fail"}, "FAIL", 1, false},
    {"short keyword beside a long one",
     {"a-very-long-keyword-of-more-than-32-bytes", "err"},
     "ERR",
     1,
     false},
    // one row for each unrolled probe loop (3 to 6 keywords), the loop for
    // any number (7, 8), and the automaton beyond
    {"third of three keywords", {"decoy0", "decoy1", "fatal"}, "Fatal", 2, false},
    {"fourth of four keywords", {"decoy0", "decoy1", "decoy2", "fatal"}, "Fatal", 3, false},
    {"fifth of five keywords", {"decoy0", "decoy1", "decoy2", "decoy3", "fatal"}, "Fatal", 4, false},
    {"sixth of six keywords", {"decoy0", "decoy1", "decoy2", "decoy3", "decoy4", "fatal"}, "Fatal", 5, false},
    {"first of six keywords", {"fatal", "decoy1", "decoy2", "decoy3", "decoy4", "decoy5"}, "Fatal", 0, false},
    {"seventh of seven keywords",
     {"decoy0", "decoy1", "decoy2", "decoy3", "decoy4", "decoy5", "fatal"},
     "Fatal",
     6,
     false},
    {"eighth of eight keywords",
     {"decoy0", "decoy1", "decoy2", "decoy3", "decoy4", "decoy5", "decoy6", "fatal"},
     "Fatal",
     7,
     false},
    {"tenth of ten keywords",
     {"decoy0", "decoy1", "decoy2", "decoy3", "decoy4", "decoy5", "decoy6", "decoy7", "decoy8", "fatal"},
     "Fatal",
     9,
     false},
    {"Kelvin sign, ten keywords",
     {"decoy0", "decoy1", "decoy2", "decoy3", "decoy4", "decoy5", "decoy6", "decoy7", "decoy8", "ok"},
     "O\xE2\x84\xAA",
     9,
     false},
    {"100-byte keyword", {std::string(99, 'a') + "b"}, std::string(99, 'A') + "B", 0, false},
    {"CJK keyword", {"\xE9\x94\x99\xE8\xAF\xAF"}, "\xE9\x94\x99\xE8\xAF\xAF", 0, false},
    {"Greek keyword and an ASCII one", {"\xCF\x83\xCF\x86", "err"}, "\xCE\xA3\xCE\xA6", 0, false},
    {"invalid bytes", {"\xFF\xFE"}, "\x80\x81", 0, true},
};

// Filler for the rest of a line: ASCII, or two-byte characters that an
// insertion may cut (leaving stray bytes, which must not matter).
char fillerByte(bool unicode, size_t i) {
  if (!unicode) return 'x';
  return (i % 2 == 0) ? '\xC3' : '\xA9';
}

// Runs body(kernels) with every set of vector loops this processor has, and
// without vectors.
template <class F>
void atEveryWidth(F&& body) {
  for (const ScanKernels* k : usableKernels()) {
    SCOPED_TRACE(std::string("kernels ") + k->Name);
    body(*k);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void everyOffsetOfShortLines(const ScanKernels& k) {
  for (const Sweep& s : sweeps) {
    KeywordSet ks = makeKeywordSet(s.Keywords, &k);
    for (bool unicode : {false, true}) {
      if (unicode && s.AsciiFillerOnly) continue;
      for (size_t len = 0; len <= 200; len++) {
        std::string line;
        for (size_t i = 0; i < len; i++) line += fillerByte(unicode, i);
        Exact plain(line);
        ASSERT_EQ(findKeyword(ks, plain.view()), -1) << s.What << " filler only, length " << len;
        for (size_t p = 0; p + s.Insert.size() <= len; p++) {
          std::string l = line;
          l.replace(p, s.Insert.size(), s.Insert);
          Exact e(l);
          ASSERT_EQ(findKeyword(ks, e.view()), s.Want)
              << s.What << (unicode ? ", two-byte filler" : "") << ", length " << len << ", at " << p;
        }
      }
    }
  }
  // The first keyword in list order wins wherever the later one stands.
  KeywordSet ks = makeKeywordSet({"critical", "err"}, &k);
  for (size_t len = 3; len <= 200; len++) {
    for (size_t p = 3; p + 8 <= len; p++) {
      std::string l = "ERR" + std::string(len - 3, '.');
      l.replace(p, 8, "CRITICAL");
      Exact e(l);
      ASSERT_EQ(findKeyword(ks, e.view()), 0) << "length " << len << ", at " << p;
    }
  }
}

void everyOffsetOfRegions(const ScanKernels& k) {
  for (const Sweep& s : sweeps) {
    KeywordSet ks = makeKeywordSet(s.Keywords, &k);
    for (bool unicode : {false, true}) {
      if (unicode && s.AsciiFillerOnly) continue;
      ASSERT_TRUE(scan(ks, "").empty());
      for (size_t n = 1; n <= 200; n++) {
        // Lines end every 37 bytes and at the end of the region.
        std::string base;
        for (size_t i = 0; i < n; i++) base += (i % 37 == 36 || i == n - 1) ? '\n' : fillerByte(unicode, i);
        ASSERT_TRUE(scan(ks, base).empty()) << s.What << " filler only, " << n;
        ASSERT_TRUE(scanPadded(ks, base, s.Insert + "\n").empty())
            << s.What << " keyword after the end, " << n;
        for (size_t p = 0; p + s.Insert.size() < n; p++) {
          std::string r = base;
          r.replace(p, s.Insert.size(), s.Insert);  // may join two lines
          size_t from = 0;
          if (p > 0) {
            size_t nl = r.rfind('\n', p - 1);
            if (nl != std::string::npos) from = nl + 1;
          }
          size_t to = r.find('\n', p);
          Matches want{{r.substr(from, to - from), s.Want}};
          ASSERT_EQ(scan(ks, r), want) << s.What << (unicode ? ", two-byte filler" : "") << ", region " << n
                                       << ", at " << p << ": " << showBytes(r);
          ASSERT_EQ(scanPadded(ks, r, s.Insert), want) << s.What << " with readable bytes after the region, "
                                                       << n << ", at " << p << ": " << showBytes(r);
        }
      }
    }
  }
}

// The two sweeps are the longest unit tests by far: one test per set of
// vector loops, so that a sharded run (the one under AddressSanitizer) can
// share them out.
class EveryWidth : public ::testing::TestWithParam<const ScanKernels*> {};
TEST_P(EveryWidth, FindKeywordAtEveryOffsetOfShortLines) { everyOffsetOfShortLines(*GetParam()); }
TEST_P(EveryWidth, ScanLinesAtEveryOffsetOfRegionsUpTo200Bytes) { everyOffsetOfRegions(*GetParam()); }
INSTANTIATE_TEST_SUITE_P(Kernels, EveryWidth, ::testing::ValuesIn(usableKernels()),
                         [](const ::testing::TestParamInfo<const ScanKernels*>& kernels) {
                           return std::string(kernels.param->Name);
                         });

TEST(ScanLines, ReportsEachMatchingLineOnceInOrder) {
  KeywordSet ks = makeKeywordSet({"critical", "error"});
  std::string region =
      "a error\nnothing\nERROR b and critical\n\n  Critical  \r\n" + std::string(100, '-') + "\nerror\n";
  Matches want{{"a error", 1}, {"ERROR b and critical", 0}, {"  Critical  \r", 0}, {"error", 1}};
  EXPECT_EQ(scan(ks, region), want);

  KeywordSet kelvin = makeKeywordSet({"k"});
  EXPECT_EQ(scan(kelvin, "x\n\xE2\x84\xAA\ny\n"), (Matches{{"\xE2\x84\xAA", 0}}));

  KeywordSet none = makeKeywordSet({"", ""});
  EXPECT_TRUE(scan(none, "a\n\nb\n").empty());

  KeywordSet empties = makeKeywordSet({"", "b"});
  EXPECT_EQ(scan(empties, "a\n\nb\n"), (Matches{{"b", 1}}));
}

TEST(FindKeyword, VeryLongLines) {
  const size_t mib = 1 << 20;
  const std::string fill(mib, 'x');
  EXPECT_EQ(find({"error"}, fill + "ERROR"), 0);
  EXPECT_EQ(find({"error"}, fill + "ERRO"), -1);
  EXPECT_EQ(find({"critical", "error"}, "error " + fill + " Critical"), 0);
  EXPECT_EQ(find({"k"}, fill + "\xE2\x84\xAA"), 0);
  const std::string cyr = "\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90";
  const std::string cyrLower = "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";
  EXPECT_EQ(find({cyrLower}, fill + cyr), 0);
  std::string eacute;
  for (size_t i = 0; i < mib / 2; i++) eacute += "\xC3\x89";  // É, lowercased to é
  EXPECT_EQ(find({cyrLower}, eacute + cyr), 0);
  EXPECT_EQ(find({"\xC3\xA9\xC3\xA9"
                  "error"},
                 eacute + "ERROR"),
            0);
  EXPECT_EQ(find({cyrLower, "error"}, cyr + eacute + "error"), 0);
  EXPECT_EQ(find({"error", cyrLower}, cyr + eacute + "error"), 0);

  // A region holding a line of 1 MiB between short lines.
  KeywordSet ks = makeKeywordSet({"error"});
  std::string region = "a\n" + fill + "Error\nb error\n";
  Matches got = scan(ks, region);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.size(), mib + 5);
  EXPECT_EQ(got[1], (std::pair<std::string, int>{"b error", 0}));
}

// Lines of non-ASCII text are lowercased piece by piece; a keyword that
// straddles the pieces must still be found, also when lowercasing changes
// the length in bytes.
TEST(FindKeyword, NonAsciiLinesAcrossInternalBoundaries) {
  const std::string cyr = "\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90";
  const std::string cyrLower = "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";
  KeywordSet ks = makeKeywordSet({cyrLower});
  KeywordSet grow =
      makeKeywordSet({"\xE2\xB1\xA5"
                      "error"});  // U+2C65 then error
  KeywordSet shrink = makeKeywordSet({"kkerror"});
  for (size_t base : {size_t(4096), size_t(8192), size_t(3 * 4096), size_t(64 * 1024)}) {
    for (size_t len = base - 16; len <= base + 16; len++) {
      EXPECT_EQ(find({cyrLower}, std::string(len, 'x') + cyr + "x"), 0) << len;
      std::string l = std::string(len, 'x') + cyr;
      l[0] = '\xFF';  // an invalid byte makes the line non-ASCII from the start
      Exact e(l);
      EXPECT_EQ(findKeyword(ks, e.view()), 0) << len;
      // U+023A (2 bytes) lowercases to U+2C65 (3 bytes)
      std::string g;
      for (size_t i = 0; i < len / 2; i++) g += "\xC8\xBA";
      g += "ERROR";
      if (len % 2) g = "x" + g;
      Exact ge(g);
      EXPECT_EQ(findKeyword(grow, ge.view()), 0) << len;
      // the Kelvin sign (3 bytes) lowercases to k (1 byte)
      std::string k;
      for (size_t i = 0; i < len / 3; i++) k += "\xE2\x84\xAA";
      k = std::string(len % 3, '-') + k + "ERROR";
      Exact ke(k);
      EXPECT_EQ(findKeyword(shrink, ke.view()), 0) << len;
    }
  }
}

}  // namespace

// ---- the differential comparison ----------------------------------------

namespace {

// The plain reference: lowercase the whole line, then search each keyword's
// lowercase form in list order. Lowercased by the test's own UTF-8 reading,
// not by lowerForm, which also makes the keyword set's lowercase forms.
int plainReference(const Strings& keywords, std::string_view line) {
  std::string l = reference::lower(line);
  for (size_t i = 0; i < keywords.size(); i++) {
    std::string k = reference::lower(keywords[i]);
    if (!k.empty() && l.find(k) != std::string::npos) return int(i);
  }
  return -1;
}

// Pieces of text, each in its spellings: letter case above ASCII, the two
// characters that lowercase to ASCII (U+0130, U+212A), capital and final
// sigma, CJK without case, U+FFFD written out, invalid and cut bytes.
const std::vector<Strings> asciiAtoms = {
    {"a", "A"}, {"b", "B"}, {"e", "E"}, {"r", "R"}, {"o", "O"}, {"-"}, {" "}, {"i", "I"}, {"k", "K"}, {"0"},
};
const std::vector<Strings> unicodeAtoms = {
    {"i", "I", "\xC4\xB0"},
    {"k", "K", "\xE2\x84\xAA"},
    {"\xD0\xBE", "\xD0\x9E"},  // Cyrillic o
    {"\xD1\x88", "\xD0\xA8"},  // Cyrillic sha
    {"\xCF\x83", "\xCE\xA3"},  // sigma
    {"\xCF\x82"},              // final sigma
    {"\xC3\xA9", "\xC3\x89"},  // e acute
    {"\xE9\x94\x99"},
    {"\xE8\xAF\xAF"},  // CJK
    {"\xEF\xBF\xBD"},  // U+FFFD
    {"\xFF"},
    {"\xC3"},
    {"\x84"},  // invalid bytes
};

struct Gen {
  std::mt19937 Rng;
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(Rng); }
  // A text of len pieces from atoms, each in a random spelling.
  std::string text(const std::vector<const std::vector<Strings>*>& from, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; i++) {
      const std::vector<Strings>& set = *from[pick(from.size())];
      const Strings& atom = set[pick(set.size())];
      s += atom[pick(atom.size())];
    }
    return s;
  }
};

struct DiffCase {
  const char* What;
  size_t Keywords;        // how many
  size_t MinLen, MaxLen;  // pieces per keyword
  bool UnicodeKeywords;   // keywords may hold pieces above ASCII
  size_t LineLen;         // pieces per line (at most)
  size_t Lines;
};

const DiffCase diffCases[] = {
    {"one short keyword", 1, 1, 3, false, 60, 400},
    {"two keywords", 2, 2, 4, false, 60, 400},
    {"four keywords", 4, 2, 5, false, 80, 400},
    {"six keywords", 6, 3, 6, false, 80, 400},
    {"eight keywords", 8, 3, 6, false, 80, 400},
    {"nine keywords", 9, 3, 6, false, 80, 400},
    {"100 keywords", 100, 4, 8, false, 100, 300},
    {"3000 keywords", 3000, 5, 10, false, 100, 200},
    {"long keywords", 3, 30, 120, false, 300, 200},
    {"one non-ASCII keyword", 1, 1, 3, true, 60, 400},
    {"five non-ASCII keywords", 5, 2, 5, true, 80, 400},
    {"100 non-ASCII keywords", 100, 3, 7, true, 100, 300},
    {"2000 non-ASCII keywords", 2000, 4, 9, true, 100, 200},
    {"long non-ASCII keywords", 2, 30, 80, true, 300, 200},
};

// Keywords that share prefixes and suffixes and hold one another: each is
// a random text, or a piece of an earlier one, or an earlier one extended.
Strings makeKeywords(Gen& g, const DiffCase& c) {
  std::vector<const std::vector<Strings>*> atoms{&asciiAtoms};
  if (c.UnicodeKeywords) atoms.push_back(&unicodeAtoms);
  Strings kws;
  for (size_t i = 0; i < c.Keywords; i++) {
    size_t len = c.MinLen + g.pick(c.MaxLen - c.MinLen + 1);
    std::string k = g.text(atoms, len);
    if (!kws.empty()) {
      const std::string& other = kws[g.pick(kws.size())];
      switch (g.pick(4)) {
        case 0: k = other.substr(0, other.size() / 2 + 1) + k; break;          // shared prefix
        case 1: k = k + other.substr(other.size() / 2); break;                 // shared suffix
        case 2: k = other.substr(g.pick(other.size()), 1 + g.pick(4)); break;  // a piece of another
        default: break;
      }
    }
    kws.push_back(k);
  }
  return kws;
}

// Lines of c made from lineAtoms, keywords placed in them often, searched
// at every width and compared with the plain reference.
void compareWithReference(Gen& g, const DiffCase& c, const Strings& kws,
                          const std::vector<const std::vector<Strings>*>& lineAtoms) {
  {
    // Lines: random text, with a keyword (in a random spelling of its
    // pieces) placed in it often, so that matches and near-misses abound.
    std::vector<std::string> lines;
    for (size_t i = 0; i < c.Lines; i++) {
      std::string l = g.text(lineAtoms, g.pick(c.LineLen + 1));
      if (g.pick(2)) {
        std::string k = kws[g.pick(kws.size())];
        if (g.pick(2) && k.size() > 1) k.erase(g.pick(k.size()), 1);  // a near-miss
        for (char& ch : k)
          if (g.pick(2)) ch = asciiLower(ch) == ch && ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch;
        l.insert(g.pick(l.size() + 1), k);
      }
      lines.push_back(l);
    }
    std::vector<int> want;
    std::string region;
    Matches wantScan;
    for (const std::string& l : lines) {
      want.push_back(plainReference(kws, l));
      region += l + "\n";
      if (want.back() >= 0) wantScan.emplace_back(l, want.back());
    }
    atEveryWidth([&](const ScanKernels& k) {
      KeywordSet ks = makeKeywordSet(kws, &k);
      for (size_t i = 0; i < lines.size(); i++) {
        Exact e(lines[i]);
        ASSERT_EQ(findKeyword(ks, e.view()), want[i])
            << c.What << ", line " << i << ": " << showBytes(lines[i]);
      }
      ASSERT_EQ(scan(ks, region), wantScan) << c.What;
      ASSERT_EQ(scanPadded(ks, region, kws[0]), wantScan) << c.What << ", readable bytes after the region";
    });
  }
}

TEST(KeywordsDifferential, SameKeywordAsThePlainReferenceAtEveryWidth) {
  Gen g{std::mt19937(20261215)};
  for (const DiffCase& c : diffCases)
    compareWithReference(g, c, makeKeywords(g, c), {&asciiAtoms, &unicodeAtoms});
}

// Words of three scripts, as users write them: their beginnings have more
// spellings than the start test takes three bytes deep, so some are tested
// by two. Lines of the same scripts, mixed with ASCII.
TEST(KeywordsDifferential, ScriptWordsOnMixedText) {
  const Strings kws = {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0",  // Ошибка
                       "\xE9\x94\x99\xE8\xAF\xAF",                          // 错误
                       "\xE4\xB8\xA5\xE9\x87\x8D",                          // 严重
                       "\xCE\xA3\xCF\x86\xCE\xAC\xCE\xBB\xCE\xBC\xCE\xB1",  // Σφάλμα
                       "Error"};
  const Automaton& a = makeKeywordSet(kws).Auto;
  ASSERT_FALSE(a.Starts.empty());
  ASSERT_LE(a.Starts.size(), 8u);
  const std::vector<Strings> scriptAtoms = {
      {"\xD0\xBE", "\xD0\x9E"}, {"\xD1\x88", "\xD0\xA8"}, {"\xD0\xB8", "\xD0\x98"},
      {"\xD0\xB1", "\xD0\x91"}, {"\xD0\xBA", "\xD0\x9A"}, {"\xD0\xB0", "\xD0\x90"},
      {"\xE9\x94\x99"},         {"\xE8\xAF\xAF"},         {"\xE4\xB8\xA5"},
      {"\xE9\x87\x8D"},         {"\xE4\xB8\xAD"},         {"\xCF\x83", "\xCE\xA3", "\xCF\x82"},
      {"\xCF\x86", "\xCE\xA6"}, {"\xCE\xAC", "\xCE\x86"}, {"\xCE\xBB", "\xCE\x9B"},
      {"\xCE\xBC", "\xCE\x9C"}, {"\xCE\xB1", "\xCE\x91"},
  };
  // Whole words, each character in a random spelling, some with one
  // character left out (near misses); final sigma is not a spelling of
  // sigma, so a word begun with it is a near miss too.
  const std::vector<std::vector<Strings>> words = {
      {{"\xD0\xBE", "\xD0\x9E"},
       {"\xD1\x88", "\xD0\xA8"},
       {"\xD0\xB8", "\xD0\x98"},
       {"\xD0\xB1", "\xD0\x91"},
       {"\xD0\xBA", "\xD0\x9A"},
       {"\xD0\xB0", "\xD0\x90"}},
      {{"\xE9\x94\x99"}, {"\xE8\xAF\xAF"}},
      {{"\xE4\xB8\xA5"}, {"\xE9\x87\x8D"}},
      {{"\xCF\x83", "\xCE\xA3", "\xCF\x82"},
       {"\xCF\x86", "\xCE\xA6"},
       {"\xCE\xAC", "\xCE\x86"},
       {"\xCE\xBB", "\xCE\x9B"},
       {"\xCE\xBC", "\xCE\x9C"},
       {"\xCE\xB1", "\xCE\x91"}},
      {{"e", "E"}, {"r", "R"}, {"r", "R"}, {"o", "O"}, {"r", "R"}},
  };
  Gen g{std::mt19937(7)};
  std::vector<Strings> wordAtoms(1);
  for (int n = 0; n < 400; n++) {
    const std::vector<Strings>& w = words[g.pick(words.size())];
    size_t skip = g.pick(4) == 0 ? g.pick(w.size()) : w.size();
    std::string spelt;
    for (size_t c = 0; c < w.size(); c++)
      if (c != skip) spelt += w[c][g.pick(w[c].size())];
    wordAtoms[0].push_back(spelt);
  }
  compareWithReference(g, {"script words", kws.size(), 0, 0, true, 60, 1500}, kws,
                       {&asciiAtoms, &scriptAtoms, &wordAtoms});
}

// Keywords of 4 KiB: near-misses of every kind, and the keyword at each end
// of a long line, cost linear time and find the same keyword.
TEST(KeywordsDifferential, FourKilobyteKeywordsOnLongNearMissLines) {
  const std::string kw = std::string(4095, 'a') + "b";
  const std::string line(size_t{64} * 1024, 'A');
  const Strings sets[] = {{kw, "zz"}, {"zz", kw}};
  for (const Strings& kws : sets) {
    const std::string texts[] = {
        line,
        line + "B",
        "B" + line,
        line.substr(0, 4095) + "B" + line,
        line + "zZ",
        line + "b" + line,
        std::string(4095, 'a') + "\xC4\xB0" + "b",
        kw.substr(0, 4000) + "b" + kw,
    };
    atEveryWidth([&](const ScanKernels& k) {
      KeywordSet ks = makeKeywordSet(kws, &k);
      for (const std::string& t : texts) {
        Exact e(t);
        ASSERT_EQ(findKeyword(ks, e.view()), plainReference(kws, t)) << t.size();
        Matches want;
        if (int r = plainReference(kws, t); r >= 0) want.emplace_back(t, r);
        ASSERT_EQ(scan(ks, t + "\n"), want) << t.size();
      }
    });
  }
}

}  // namespace
