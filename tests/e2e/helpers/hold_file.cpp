// Test helper, Windows build only: holds a file open the way many log
// shippers do, sharing reading and writing but not deletion, so that the
// file can be appended to but neither renamed nor deleted meanwhile.
//
//   hold_file.exe PATH
//
// Prints "held" on standard output once the file is open (or "not held
// <error>" and exits 2), then holds it until standard input ends.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_file PATH\n", stderr);
    return 2;
  }
  HANDLE f = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    std::printf("not held %lu\n", GetLastError());
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  char buf[256];
  while (std::fgets(buf, sizeof buf, stdin)) {
  }
  CloseHandle(f);
  return 0;
}
