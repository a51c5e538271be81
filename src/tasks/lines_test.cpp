/*
 * Runs readLines on real files and compares the lines it delivers with the wanted ones. Each test
 * writes its bytes to a file in a temporary directory, reads that file back through the fixture
 * and collects the lines in order. The tables cover line ends, the length limit at the places
 * where the reader's buffer grows or gives up, and UTF-16 or UTF-8 marks. Marks are ignored unless
 * a test asks for them to be honoured, as they are in readLines itself.
 */
#include "tasks/lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/utf_reference.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testdir::utf8;

// A fresh directory for each test's files.
class LineReader : public ::testing::Test {
 protected:
  // Gives the path back as UTF-8, ready for read(). The check is an EXPECT because gtest's ASSERT
  // macros return without a value and so cannot stand in a function that returns a string.
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_.Path / name;
    EXPECT_TRUE(testdir::writeBytes(p, data)) << "cannot write " << utf8(p);
    return utf8(p);
  }

  // Each line is copied into a string of its own: the view handed to the callback points into the
  // reader's buffer, whose bytes are moved and overwritten as the reading goes on.
  static std::vector<std::string> read(const std::string& path, Utf16Mark mark = Utf16Mark::Ignored) {
    std::vector<std::string> lines;
    readLines(
        path, [&](std::string_view l) { lines.emplace_back(l); }, mark);
    return lines;
  }

  testdir::TempDir dir_{"lines"};
};

// Shows long lines by their length and first byte instead of flooding the
// failure message.
std::string describe(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& l : lines) {
    // A line this long cannot be empty, so taking its first byte below is within bounds.
    if (l.size() > 40) {
      out.append("<").append(std::to_string(l.size())).append(" bytes of ").append(1, l[0]).append(">");
    } else {
      out.append("\"").append(l).append("\"");
    }
    out.append(", ");
  }
  return out + "]";
}

// Reads with marks ignored, so the rows show the plain byte rules. The line feed is cut first and
// then at most one carriage return before it: "a\r\r\n" gives "a\r". The same cut is made on a
// last line that has no line feed, which is why a file of one CR gives one empty line.
TEST_F(LineReader, LineEndsAndCarriageReturns) {
  struct Case {
    const char* What;
    std::string Data;
    std::vector<std::string> Want;
  } cases[] = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"only one CR before the LF goes", "a\r\r\n", {"a\r"}},
      {"lone CR stays and ends nothing", "a\rb\n", {"a\rb"}},
      {"CR at the start stays", "\rb\n", {"\rb"}},
      {"line of only CR", "\r\n", {""}},
      {"last line without LF", "a\nb", {"a", "b"}},
      {"last line without LF loses its CR", "a\nb\r", {"a", "b"}},
      {"file of one CR", "\r", {""}},
      {"empty file", "", {}},
      {"only a LF", "\n", {""}},
      {"no empty line after the last LF", "a\n", {"a"}},
      {"empty lines inside", "\n\na\n\n", {"", "", "a", ""}},
      {"byte-order mark is part of the first line", "\xEF\xBB\xBF# x\nb\n", {"\xEF\xBB\xBF# x", "b"}},
      {"bytes are not decoded", "\x00\xff\x85 \xC2\xA0\n"s, {"\x00\xff\x85 \xC2\xA0"s}},
      {"white space is not trimmed", "  a \t\n", {"  a \t"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = write("case" + std::to_string(i++), c.Data);
    EXPECT_EQ(read(path), c.Want) << c.What;
  }
}

// The buffer doubles from 4096 to 65536 bytes, and the reading stops when it is full at that size
// without a line feed. A line of 65535 bytes and its line feed just fill it and come through; with
// 65536 bytes the line feed no longer fits. A CR takes a place in the buffer until the line is
// delivered, so 65534 bytes and CR LF pass while 65535 bytes and CR LF do not.
TEST_F(LineReader, LengthLimitStopsTheReadingForGood) {
  auto X = [](size_t n) { return std::string(n, 'x'); };
  // What comes before the long line, so that it starts at different places
  // of the buffer and after the buffer has already grown.
  struct Prefix {
    const char* What;
    std::string Data;
    std::vector<std::string> Lines;
  };
  std::vector<Prefix> prefixes = {
      {"nothing", "", {}},
      {"one short line", "first\n", {"first"}},
      {"4000 bytes of short lines", "", {}},
      {"a line of 40000 bytes", std::string(40000, 'p') + "\n", {std::string(40000, 'p')}},
  };
  // A thousand lines of four bytes make 4000, so the long line begins 96 bytes before the end of
  // the first 4096-byte buffer and has to be moved to the front before there is room for more.
  for (int i = 0; i < 1000; i++) {
    prefixes[2].Data += "abc\n";
    prefixes[2].Lines.push_back("abc");
  }
  struct Long {
    const char* What;
    std::string Data;
    bool Delivered;
    std::string Line;  // as delivered
  } longs[] = {
      {"4095 bytes", X(4095) + "\n", true, X(4095)},
      {"4096 bytes", X(4096) + "\n", true, X(4096)},
      {"4097 bytes", X(4097) + "\n", true, X(4097)},
      {"32768 bytes", X(32768) + "\n", true, X(32768)},
      {"65535 bytes", X(65535) + "\n", true, X(65535)},
      {"65536 bytes", X(65536) + "\n", false, ""},
      {"65537 bytes", X(65537) + "\n", false, ""},
      {"200000 bytes", X(200000) + "\n", false, ""},
      {"65534 bytes and CR", X(65534) + "\r\n", true, X(65534)},
      {"65535 bytes and CR: the CR counts", X(65535) + "\r\n", false, ""},
  };
  // Without a line feed the end of the file must be seen while the buffer still has room. After
  // 65535 bytes one place is free, the next read gives nothing and the line is delivered; 65536
  // bytes leave no place, so the reading stops before the end is noticed.
  struct Last {
    const char* What;
    std::string Data;
    bool Delivered;
    std::string Line;
  } lasts[] = {
      {"last line of 65535 bytes", X(65535), true, X(65535)},
      {"last line of 65536 bytes", X(65536), false, ""},
      {"last line of 65534 bytes and CR", X(65534) + "\r", true, X(65534)},
      {"last line of 65535 bytes and CR", X(65535) + "\r", false, ""},
  };
  int n = 0;
  for (const Prefix& p : prefixes) {
    for (const Long& l : longs) {
      // Short lines after the long one, and another long one: none of them
      // come through once the reading has stopped.
      std::string data = p.Data + l.Data + "after\n" + X(100) + "\nend";
      std::vector<std::string> want = p.Lines;
      // When the long line is refused, the lines before it are still wanted, since they were
      // delivered before the limit was met.
      if (l.Delivered) {
        want.push_back(l.Line);
        want.push_back("after");
        want.push_back(X(100));
        want.push_back("end");
      }
      std::vector<std::string> got = read(write("long" + std::to_string(n++), data));
      EXPECT_EQ(got, want) << p.What << ", then " << l.What << ": got " << describe(got);
    }
    for (const Last& l : lasts) {
      std::vector<std::string> want = p.Lines;
      if (l.Delivered) want.push_back(l.Line);
      std::vector<std::string> got = read(write("last" + std::to_string(n++), p.Data + l.Data));
      EXPECT_EQ(got, want) << p.What << ", then " << l.What << ": got " << describe(got);
    }
  }
}

// Repeats a whole string, as a character of several UTF-8 bytes needs; std::string(n, c) repeats a
// single byte.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// Text saved as UTF-16 with a mark (as Windows' own editors and shells
// save it) is read as the UTF-8 it converts to, where marks are honoured;
// then every rule above holds. The limit counts the converted bytes.
TEST_F(LineReader, Utf16TextAfterAMark) {
  auto le = [](const std::string& utf8) { return reference::utf16File(utf8, false); };
  auto be = [](const std::string& utf8) { return reference::utf16File(utf8, true); };
  std::string many;
  std::vector<std::string> manyLines;
  for (int i = 0; i < 3000; i++) {
    manyLines.push_back("任务 " + std::to_string(i) + " | logs/*.log | 错误,😀");
    many += manyLines.back() + "\r\n";
  }
  struct Case {
    const char* What;
    // Data with zero bytes inside needs the s suffix, or the string would end at the first of
    // them. A mark is written as a literal of its own before an "a", which would otherwise be read
    // as one more digit of the \xFE escape.
    std::string Data;
    Utf16Mark Mark;
    std::vector<std::string> Want;
  } cases[] = {
      {"little-endian, CR LF",
       le("# Name | Pattern\r\nApp | logs/*.log | Error,错误\r\n"),
       Utf16Mark::Honoured,
       {"# Name | Pattern", "App | logs/*.log | Error,错误"}},
      {"big-endian, last line without LF", be("a\nb 😀"), Utf16Mark::Honoured, {"a", "b 😀"}},
      {"lines across many blocks", le(many), Utf16Mark::Honoured, manyLines},
      {"the mark alone", "\xFF\xFE", Utf16Mark::Honoured, {}},
      {"half a unit at the end is not text", le("a\nb") + "x", Utf16Mark::Honoured, {"a", "b"}},
      {"a surrogate without its partner",
       reference::utf16File(std::vector<uint16_t>{'a', 0xD83D, '\n', 0xDE00}, false),
       Utf16Mark::Honoured,
       {"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
      {"a high surrogate last",
       reference::utf16File(std::vector<uint16_t>{'a', 0xD83D}, false),
       Utf16Mark::Honoured,
       {"a\xEF\xBF\xBD"}},
      // Notepad's "UTF-8 with BOM": the mark is not text, so the first
      // line is a comment again (history.dat, read with marks ignored,
      // keeps it: see the first row of LineEndsAndCarriageReturns).
      {"a UTF-8 mark at the start is left out", "\xEF\xBB\xBF# x\nb\n", Utf16Mark::Honoured, {"# x", "b"}},
      {"a UTF-8 mark alone", "\xEF\xBB\xBF", Utf16Mark::Honoured, {}},
      {"a UTF-8 mark, CR LF, no last LF", "\xEF\xBB\xBF\r\nb\r", Utf16Mark::Honoured, {"", "b"}},
      {"two bytes of a UTF-8 mark are bytes", "\xEF\xBB", Utf16Mark::Honoured, {"\xEF\xBB"}},
      {"only the first UTF-8 mark goes",
       "\xEF\xBB\xBF\xEF\xBB\xBF# x",
       Utf16Mark::Honoured,
       {"\xEF\xBB\xBF# x"}},
      {"a UTF-8 mark after the start is text",
       "a\n\xEF\xBB\xBF# x\n",
       Utf16Mark::Honoured,
       {"a", "\xEF\xBB\xBF# x"}},
      {"a UTF-8 mark then a line across blocks",
       "\xEF\xBB\xBF" + std::string(5000, 'x') + "\ny",
       Utf16Mark::Honoured,
       {std::string(5000, 'x'), "y"}},
      {"a UTF-16 mark and one byte of text after it",
       "\xFF\xFE"
       "a\0\n\0b\0"s,
       Utf16Mark::Honoured,
       {"a", "b"}},
      {"no mark: bytes", "a\0\nb"s, Utf16Mark::Honoured, {"a\0"s, "b"}},
      {"one byte", "a", Utf16Mark::Honoured, {"a"}},
      {"marks ignored: bytes",
       "\xFF\xFE"
       "a\0\n\0"s,
       Utf16Mark::Ignored,
       {"\xFF\xFE"
        "a\0"s,
        "\0"s}},
      // 131,070 bytes in the file
      {"a converted line of 65535 bytes",
       le(std::string(65535, 'x') + "\nafter\n"),
       Utf16Mark::Honoured,
       {std::string(65535, 'x'), "after"}},
      // 43,692 bytes in the file
      {"a converted line of 65538 bytes stops the reading",
       le("first\n" + repeat("中", 21846) + "\nafter\n"),
       Utf16Mark::Honoured,
       {"first"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::vector<std::string> got = read(write("utf16-" + std::to_string(i++), c.Data), c.Mark);
    EXPECT_EQ(got, c.Want) << c.What << ": got " << describe(got);
  }
}

// A directory gives no lines whether opening it fails or only the first read does, since readLines
// treats a read error like the end of the file.
TEST_F(LineReader, WhatCannotBeOpenedGivesNoLines) {
  EXPECT_TRUE(read(utf8(dir_.Path / "missing.txt")).empty());
  EXPECT_TRUE(read(utf8(dir_.Path / "no-such-dir" / "x.txt")).empty());
  fs::create_directory(dir_.Path / "sub");
  EXPECT_TRUE(read(utf8(dir_.Path / "sub")).empty());
}

}  // namespace
