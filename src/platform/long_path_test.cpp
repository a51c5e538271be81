// The \\?\ conversion and the rewritten-name check, with the Windows path
// rules, on any build machine.
#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name that makes "C:\work\" + name exactly `units` UTF-16 units long.
std::string nameForFullLength(size_t units) { return std::string(units - 8, 'n'); }

TEST(LongPath, RelativeAnchor) {
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {
      {"logs\\a.log", "."},
      {"a.log", "."},
      {"..\\a.log", "."},
      {"\\logs\\a.log", "."},
      {"/logs/a.log", "."},
      {"D:logs\\a.log", "D:"},
      {"d:", "d:"},
      {"C:\\logs", ""},
      {"C:/logs", ""},
      {"\\\\host\\share\\x", ""},
      {"//host/share/x", ""},
      {"\\\\?\\C:\\x", ""},
      {"\\\\.\\pipe\\x", ""},
      {"\\??\\C:\\x", ""},
      {"\\\\?\\UNC\\h\\s\\x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(relativeAnchor(c.Path), c.Want) << c.Path;
}

TEST(LongPath, SystemPathForEveryKindOfPath) {
  const std::string n = std::string(250, 'n');  // makes every path below long
  struct Case {
    std::string Path;
    std::string AnchorDir;  // the full path of relativeAnchor(Path)
    std::string Want;
  } cases[] = {
      // short paths go as they are, whatever their kind
      {"logs\\a.log", "C:\\work", "logs\\a.log"},
      {"./logs/../a.log", "C:\\work", "./logs/../a.log"},
      {"D:a.log", "D:\\data", "D:a.log"},
      {"\\a.log", "C:\\work", "\\a.log"},
      {"C:/logs/a.log", "", "C:/logs/a.log"},
      {"\\\\host\\share\\a.log", "", "\\\\host\\share\\a.log"},
      // relative: from the current directory, cleaned, names kept
      {"logs\\" + n, "C:\\work", "\\\\?\\C:\\work\\logs\\" + n},
      {"./logs//x/../" + n, "C:\\work", "\\\\?\\C:\\work\\logs\\" + n},
      {"..\\..\\..\\" + n, "C:\\work", "\\\\?\\C:\\" + n},
      {"logs\\" + n, "C:\\", "\\\\?\\C:\\logs\\" + n},
      {"logs\\" + n + "\\", "C:\\work", "\\\\?\\C:\\work\\logs\\" + n + "\\"},
      // drive-relative: from that drive's current directory
      {"D:logs\\" + n, "D:\\data", "\\\\?\\D:\\data\\logs\\" + n},
      {"d:" + n, "d:\\", "\\\\?\\d:\\" + n},
      // rooted: on the current directory's volume
      {"\\logs\\" + n, "C:\\work", "\\\\?\\C:\\logs\\" + n},
      {"/logs/" + n, "\\\\srv\\sh\\work", "\\\\?\\UNC\\srv\\sh\\logs\\" + n},
      // full paths: drive, network share (either slash)
      {"C:/logs/./" + n, "", "\\\\?\\C:\\logs\\" + n},
      {"C:\\..\\" + n, "", "\\\\?\\C:\\" + n},
      {"\\\\srv\\share\\logs\\" + n, "", "\\\\?\\UNC\\srv\\share\\logs\\" + n},
      {"//srv/share/logs/" + n, "", "\\\\?\\UNC\\srv\\share\\logs\\" + n},
      {"\\\\srv\\share\\..\\" + n, "", "\\\\?\\UNC\\srv\\share\\" + n},
      // already verbatim, or a device path: unchanged, even long
      {"\\\\?\\C:\\logs\\" + n, "", "\\\\?\\C:\\logs\\" + n},
      {"\\\\?\\C:/a/../" + n, "", "\\\\?\\C:/a/../" + n},
      {"\\\\?\\UNC\\srv\\share\\" + n, "", "\\\\?\\UNC\\srv\\share\\" + n},
      {"\\\\.\\C:\\" + n, "", "\\\\.\\C:\\" + n},
      {"\\??\\C:\\" + n, "", "\\??\\C:\\" + n},
      // a current directory that is itself in \\?\ form
      {"logs\\" + n, "\\\\?\\C:\\deep", "\\\\?\\C:\\deep\\logs\\" + n},
      {"\\" + n, "\\\\?\\UNC\\srv\\sh\\deep", "\\\\?\\UNC\\srv\\sh\\" + n},
      // the current directory unknown: nothing better than as it is
      {"logs\\" + n, "", "logs\\" + n},
  };
  for (const Case& c : cases)
    EXPECT_EQ(systemPath(c.Path, c.AnchorDir), c.Want) << c.Path << " from " << c.AnchorDir;
}

TEST(LongPath, ThresholdCountsUtf16UnitsOfTheFullPath) {
  const std::string work = "C:\\work";
  auto conv = [&](const std::string& name) { return systemPath(name, work); };
  // "C:\work\" is 8 units.
  EXPECT_EQ(conv(nameForFullLength(247)), nameForFullLength(247));
  EXPECT_EQ(conv(nameForFullLength(248)), "\\\\?\\C:\\work\\" + nameForFullLength(248));
  // Bytes do not count, units do: a CJK character is one unit (3 bytes),
  // one outside the BMP two (4 bytes).
  std::string cjk247, cjk248;
  for (int i = 0; i < 239; i++) cjk247 += "\xE6\x97\xA5";
  cjk248 = cjk247 + "\xE6\x97\xA5";
  EXPECT_EQ(conv(cjk247), cjk247);
  EXPECT_EQ(conv(cjk248), "\\\\?\\C:\\work\\" + cjk248);
  std::string emoji = std::string(238, 'e') + "\xF0\x9F\x98\x80";  // 8 + 238 + 2 = 248
  EXPECT_EQ(conv(emoji), "\\\\?\\C:\\work\\" + emoji);
  EXPECT_EQ(conv(emoji.substr(1)), emoji.substr(1));
  // The full length counts, not the text as written: "x\..\" shortens it.
  std::string shortened = "x\\..\\" + nameForFullLength(247);
  EXPECT_EQ(conv(shortened), shortened);
}

TEST(LongPath, RewrittenNames) {
  struct Case {
    const char* Path;
    bool Want;
  } cases[] = {
      {"logs\\app9.log.", true},
      {"logs\\app9.log ", true},
      {"logs.\\a.log", true},
      {"a.log...", true},
      {"nul", true},
      {"NUL.log", true},
      {"logs\\con", true},
      {"Con.txt", true},
      {"aux.tar.gz", true},
      {"prn", true},
      {"COM1", true},
      {"lpt9.log", true},
      {"com0", true},
      {"com\xC2\xB9.log", true},
      {"LPT\xC2\xB3", true},
      {"nul .log", true},
      {"conin$", true},
      {"CONOUT$.x", true},
      {"logs\\app1.log", false},
      {"logs\\.\\a.log", false},
      {"..\\a.log", false},
      {"logs\\..", false},
      {".\\", false},
      {"com10", false},
      {"com", false},
      {"console.log", false},
      {"auxiliary", false},
      {"nul_log", false},
      {"lptx", false},
      {".hidden", false},
      {"a.b.log", false},
      {"C:\\logs\\a.log", false},
      {"\\\\host\\share\\x.log", false},
      {"com\xC2\xB4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasRewrittenName(c.Path), c.Want) << c.Path;
}

TEST(LongPath, RewrittenNamesGoInFullForm) {
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {
      {"logs\\app9.log.", "\\\\?\\C:\\work\\logs\\app9.log."},
      {"logs/app9.log ", "\\\\?\\C:\\work\\logs\\app9.log "},
      {"logs\\nul.log", "\\\\?\\C:\\work\\logs\\nul.log"},
      {"C:/logs./con", "\\\\?\\C:\\logs.\\con"},
      {"\\\\srv\\sh\\aux", "\\\\?\\UNC\\srv\\sh\\aux"},
      // a rewritten name that ".." takes away is not in the full path
      {"nul\\..\\a.log", "nul\\..\\a.log"},
      {"\\\\?\\C:\\logs\\nul", "\\\\?\\C:\\logs\\nul"},
      {"\\\\.\\nul", "\\\\.\\nul"},
  };
  for (const Case& c : cases) EXPECT_EQ(systemPath(c.Path, "C:\\work"), c.Want) << c.Path;
}

}  // namespace
