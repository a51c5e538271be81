/*
 * Checks path cleaning and joining as pure string work: tables of inputs and exact expected bytes
 * run through cleanPath and joinPath under the Windows and POSIX syntaxes, without touching a file
 * system. The join table also exercises cleaning, since joinPath hands its joined string to
 * cleanPath. A change to the cleaning rules can therefore fail rows in all three tests.
 */
#include "patterns/paths.h"

#include <gtest/gtest.h>

namespace {

// Both fields are C strings, so a row ends at its first NUL byte and cannot describe a path that
// contains one.
struct CleanCase {
  const char* In;
  const char* Want;
};

TEST(CleanPath, Windows) {
  // Whether ".." survives depends on the root. In "a/b/../../.." two of them remove b and a, and
  // the third finds no element and no root, so it stays. In "/a/../../b" the surplus one is
  // dropped. A drive without a separator after it is not rooted, hence "C:a\..\..\b" keeps one
  // ".." behind "C:".
  CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/b\\c", "a\\b\\c"},
      {"a//b\\\\/c", "a\\b\\c"},
      {"a/", "a"},
      {"a\\", "a"},
      {"./a/./b/.", "a\\b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"a/b/../..", "."},
      {"a/b/../../..", ".."},
      {"..", ".."},
      {"../a", "..\\a"},
      {"../../a/..", "..\\.."},
      {"a/../../b", "..\\b"},
      {"../a/../../b", "..\\..\\b"},
      {"...", "..."},  // three dots is a name
      {"a/.../b", "a\\...\\b"},
      {".a/..b", ".a\\..b"},
      {"\\", "\\"},
      {"/", "\\"},
      {"//", "\\"},
      {"///a", "\\a"},
      {"/..", "\\"},
      {"/../a", "\\a"},
      {"/a/../../b", "\\b"},
      {"/./a/", "\\a"},
      // drives: the volume stays as written
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"c:/a/../b", "c:\\b"},
      {"C:\\..\\a", "C:\\a"},
      {"C:/logs//app1.log", "C:\\logs\\app1.log"},
      {"C:.\\app1.log", "C:app1.log"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      // shares and device paths
      {"//host/share/a/../b", "\\\\host\\share\\b"},
      {"\\\\host\\share\\..\\a", "\\\\host\\share\\a"},
      {"\\\\host/share//x/./y", "\\\\host\\share\\x\\y"},
      {"\\\\.\\C:\\a\\.\\b", "\\\\.\\C:\\a\\b"},
      {"//?/C:/a/../b", "\\\\?\\C:\\b"},
      {"//?/UNC/host/share/x", "\\\\?\\UNC\\host\\share\\x"},
      {"\\\\?\\UNC\\host\\share\\..\\x", "\\\\?\\UNC\\host\\share\\x"},
      {"\\??\\C:\\x\\..\\y", "\\??\\C:\\y"},
      {"\\\\h*st\\sh?re\\a.log", "\\\\h*st\\sh?re\\a.log"},
      // a volume alone: "." only after a drive, never glued to a share's name
      {"C:", "C:."},
      {"C:a/..", "C:."},
      {"\\\\host\\share", "\\\\host\\share"},
      {"//host/share", "\\\\host\\share"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"//?/UNC/host/share", "\\\\?\\UNC\\host\\share"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
  // labelled with its input.
  for (const CleanCase& c : cases) EXPECT_EQ(cleanPath(windowsSyntax, c.In), c.Want) << c.In;
}

TEST(CleanPath, Posix) {
  // In "../x/../.." the second ".." removes x, but the last one finds ".." at the end of the list
  // and is added, because a kept ".." must not be cancelled by another.
  CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c/", "a/b/c"},
      {"./logs/app1.log", "logs/app1.log"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"../x/../..", "../.."},
      {"/", "/"},
      {"//", "/"},
      {"//host/share/x", "/host/share/x"},
      {"/../a", "/a"},
      {"/u01/app/../app/alert1.log", "/u01/app/alert1.log"},
      // the backslash is an ordinary byte and there are no volumes
      {"a\\b/../c", "c"},
      {"a\\..\\b", "a\\..\\b"},
      {"logs\\", "logs\\"},
      {"C:/x/..", "C:"},
      {"C:", "C:"},
      {"\\\\host\\share", "\\\\host\\share"},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(cleanPath(posixSyntax, c.In), c.Want) << c.In;
}

TEST(JoinPath, BothSyntaxes) {
  struct Case {
    // Points at the shared syntax object itself, because the failure message picks its label by
    // comparing this address.
    const PathSyntax* Ps;
    const char* Dir;
    // Multi-byte UTF-8 names must come through unchanged: their bytes are all 0x80 or above, so
    // none can equal a separator.
    const char* Name;
    const char* Want;
  } cases[] = {
      {&windowsSyntax, "logs", "a.log", "logs\\a.log"},
      {&windowsSyntax, "logs/", "a.log", "logs\\a.log"},
      {&windowsSyntax, "logs\\", "a.log", "logs\\a.log"},
      {&windowsSyntax, "./logs", "a.log", "logs\\a.log"},
      {&windowsSyntax, ".", "a.log", "a.log"},
      {&windowsSyntax, "..", "a.log", "..\\a.log"},
      {&windowsSyntax, "logs/../x", "a.log", "x\\a.log"},
      {&windowsSyntax, "\\", "a.log", "\\a.log"},
      {&windowsSyntax, "/", "a.log", "\\a.log"},
      {&windowsSyntax, "/u01/app", "alert1.log", "\\u01\\app\\alert1.log"},
      {&windowsSyntax, "C:.", "a.log", "C:a.log"},
      {&windowsSyntax, "C:\\", "a.log", "C:\\a.log"},
      {&windowsSyntax, "C:/logs", "app1.log", "C:\\logs\\app1.log"},
      {&windowsSyntax, "\\\\host\\share\\", "a.log", "\\\\host\\share\\a.log"},
      {&windowsSyntax, "//host/share/logs", "a.log", "\\\\host\\share\\logs\\a.log"},
      {&windowsSyntax, "\\\\?\\C:\\logs", "a.log", "\\\\?\\C:\\logs\\a.log"},
      {&windowsSyntax, "logs", "\xE6\x97\xA5\xE5\xBF\x97.log", "logs\\\xE6\x97\xA5\xE5\xBF\x97.log"},
      {&posixSyntax, "logs", "a.log", "logs/a.log"},
      {&posixSyntax, "./logs/", "a.log", "logs/a.log"},
      {&posixSyntax, ".", "a.log", "a.log"},
      {&posixSyntax, "/", "a.log", "/a.log"},
      {&posixSyntax, "/u01/app", "alert1.log", "/u01/app/alert1.log"},
      {&posixSyntax, "logs\\", "a.log", "logs\\/a.log"},
      {&posixSyntax, "logs", "a\\b.log", "logs/a\\b.log"},
  };
  // The syntax is part of the message because the same Dir and Name occur under both, with
  // different results.
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(*c.Ps, c.Dir, c.Name), c.Want)
        << (c.Ps == &windowsSyntax ? "windows " : "posix ") << c.Dir << " + " << c.Name;
}

}  // namespace
