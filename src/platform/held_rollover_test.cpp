// The Windows service's roll-over of alerts.log against the real system
// while another process (hold_file.exe, built beside the tests) holds the
// file open sharing reading and writing but not deletion, as many log
// shippers do. The file compiles to nothing on POSIX, where a rename never
// waits for a reader to let go.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "records/alerts.h"
#include "records/record_file.h"
#include "testing/bytes.h"
#include "testing/temp_dir.h"

namespace {

using testdir::readBytes;
using testdir::writeBytes;

// hold_file.exe holding path until release() (or the end of the test).
struct Holder {
  PROCESS_INFORMATION Pi{};
  HANDLE In = nullptr;  // its standard input: closing it lets go
  bool Held = false;

  explicit Holder(const std::string& path) {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dir(exe, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    std::wstring cmd = L"\"" + dir + L"hold_file.exe\" \"" + std::wstring(path.begin(), path.end()) + L"\"";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &In, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0)) return;
    SetHandleInformation(In, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    bool started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &Pi);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    char buf[64];
    DWORD got = 0;
    Held = started && ReadFile(outRead, buf, sizeof buf, &got, nullptr) && got >= 4 &&
           std::string(buf, 4) == "held";
    CloseHandle(outRead);
  }
  void release() {
    if (In) CloseHandle(In);
    In = nullptr;
    if (Pi.hProcess) WaitForSingleObject(Pi.hProcess, 30000);
  }
  ~Holder() {
    release();
    if (Pi.hProcess) CloseHandle(Pi.hProcess);
    if (Pi.hThread) CloseHandle(Pi.hThread);
  }
};

// While alerts.log is held, a record that is due to roll it over renames
// and deletes nothing: the numbered files stay as they were and the
// records go on in alerts.log. Once let go, the next record rolls it over,
// every file moving up by one and only the oldest dropped.
TEST(HeldRollOver, AHeldAlertLogRollsOverNothingUntilLetGo) {
  testdir::WorkDir wd("held-roll");
  useRecordsFs(platform::nativeFileSystem());
  forgetAlertState();
  const std::string current = "[00:00:00] [Old] (k) current " + std::string(80, 'c') + "\n";
  const std::string old[] = {"", "[00:00:00] [Old] (k) one\n", "[00:00:00] [Old] (k) two\n",
                             "[00:00:00] [Old] (k) three\n"};
  ASSERT_TRUE(writeBytes(alertFile, current));
  for (int n = 1; n <= 3; n++) ASSERT_TRUE(writeBytes(rolledAlertFile(n), old[n]));
  setAlertRollOver(60, 3);
  {
    Holder h(alertFile);
    ASSERT_TRUE(h.Held) << "hold_file.exe did not hold alerts.log";
    for (int i = 0; i < 3; i++) EXPECT_TRUE(saveAlert("T", "k", "held " + std::to_string(i)).ok());
    for (int n = 1; n <= 3; n++) EXPECT_EQ(readBytes(rolledAlertFile(n)), old[n]) << n;
    EXPECT_FALSE(testdir::fs::exists(asideAlertFile));
    std::string held = readBytes(alertFile);
    EXPECT_EQ(held.substr(0, current.size()), current);
    EXPECT_EQ(held.size() - current.size(), 3 * std::string("[00:00:00] [T] (k) held 0\n").size());
    h.release();
    EXPECT_TRUE(saveAlert("T", "k", "after").ok());
    EXPECT_EQ(readBytes(rolledAlertFile(1)), held);
    EXPECT_EQ(readBytes(rolledAlertFile(2)), old[1]);
    EXPECT_EQ(readBytes(rolledAlertFile(3)), old[2]);
    EXPECT_FALSE(testdir::fs::exists(rolledAlertFile(4)));
    EXPECT_FALSE(testdir::fs::exists(asideAlertFile));
    EXPECT_EQ(readBytes(alertFile).substr(10), " [T] (k) after\n");
  }
  setAlertRollOver(0, 0);
}

}  // namespace
#endif
