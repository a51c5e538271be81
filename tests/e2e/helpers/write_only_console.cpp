// Test helper, Windows build only: starts a program with standard output on
// the console opened for writing only (CONOUT$ with GENERIC_WRITE and no
// read right), as "> CON" gives in some shells, and ends it after a while.
//
//   write_only_console.exe SECONDS PROGRAM.exe
//
// Prints "mode-query-failed <error>" or "mode-query-ok" on standard error
// first: whether GetConsoleMode works on that handle here. Exit status: the
// program's, or 2 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: write_only_console SECONDS PROGRAM\n", stderr);
    return 2;
  }
  DWORD ms = DWORD(_wtoi(argv[1])) * 1000;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CONOUT$ could not be opened: %lu\n", GetLastError());
    return 2;
  }
  DWORD mode;
  if (GetConsoleMode(out, &mode)) std::fputs("mode-query-ok\n", stderr);
  else std::fprintf(stderr, "mode-query-failed %lu\n", GetLastError());
  std::fflush(stderr);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\"";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "could not start the program: %lu\n", GetLastError());
    return 2;
  }
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, ms) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  GetExitCodeProcess(pi.hProcess, &code);
  return int(code);
}
