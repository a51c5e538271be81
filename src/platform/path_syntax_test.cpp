#include "platform/path_syntax.h"

#include <gtest/gtest.h>

namespace {

TEST(VolumeLength, WindowsVolumes) {
  struct Case {
    const char* Path;
    size_t Want;
  } cases[] = {
      {"", 0},
      {"x", 0},
      {"logs\\a.log", 0},
      {"\\", 0},
      {"/", 0},
      {"\\u01\\app", 0},
      {"/u01/app", 0},
      {"\\\\\\x", 0},  // three separators: no host
      {":x", 0},
      // drives: any second byte ':' makes one
      {"C:", 2},
      {"C:\\logs", 2},
      {"c:/logs", 2},
      {"C:app*.log", 2},
      {"C:*", 2},
      // network shares
      {"\\\\host\\share", 12},
      {"\\\\host\\share\\logs\\a.log", 12},
      {"//host/share/logs", 12},
      {"\\\\host/share\\x", 12},
      {"\\\\h*st\\sh?re\\x", 12},  // wildcards in a volume are part of it
      // device paths: the prefix and one more element
      {"\\\\.\\C:", 6},
      {"\\\\.\\C:\\logs\\a.log", 6},
      {"\\\\?\\C:\\logs", 6},
      {"//./C:/logs", 6},
      {"//?/C:/logs", 6},
      {"\\??\\C:\\logs", 6},
      {"/?"
       "?/C:/logs",
       6},
      {"\\\\.\\pipe\\x", 8},
      {"\\\\?\\Volume{1234}\\x", 16},
      // device form of a network share: host and share too
      {"\\\\?\\UNC\\host\\share", 18},
      {"\\\\?\\UNC\\host\\share\\logs\\a.log", 18},
      {"\\\\.\\UNC\\host\\share\\x", 18},
      {"//?/unc/host/share/x", 18},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeLength(windowsSyntax, c.Path), c.Want) << c.Path;
}

TEST(VolumeLength, PosixHasNone) {
  for (const char* p : {"", "C:", "C:\\logs", "//host/share/x", "\\\\host\\share\\x", "\\\\?\\C:\\x",
                        "\\??\\C:\\x", "/u01/app"})
    EXPECT_EQ(volumeLength(posixSyntax, p), 0u) << p;
}

}  // namespace
