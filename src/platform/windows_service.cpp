// Service mode on Windows: the service control manager's start and stop,
// the data folder as working directory, and the event log in place of the
// console. A process that the service control manager did not start is a
// console program, exactly as on POSIX.
#include "platform/win32.h"
// After windows.h, which they need.
#include <knownfolders.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/data_folder.h"
#include "platform/event_record.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace platform {

namespace {

const wchar_t serviceName[] = L"brantle";

int (*programBody)() = nullptr;
void (*programQuiesce)() = nullptr;
std::atomic<bool> inService{false};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE eventSource = nullptr;
// SetServiceStatus is called from the service's thread and the control
// handler; each report is a whole record.
CRITICAL_SECTION statusLock;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  EnterCriticalSection(&statusLock);
  static DWORD checkPoint = 1;
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted = state == SERVICE_RUNNING
                              ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                              : 0;
  st.dwWin32ExitCode = exitCode;
  st.dwWaitHint = waitHint;
  st.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
  (void)SetServiceStatus(statusHandle, &st);
  LeaveCriticalSection(&statusLock);
}

// Set by the control handler; the service's thread does the stopping, so
// the handler answers the service control manager at once.
HANDLE stopRequested = nullptr;

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, 10000);
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

DWORD WINAPI runBody(void*) { return DWORD(programBody()); }

// The process's user, read into buf; nullptr when it cannot be read.
const TOKEN_USER* processUser(unsigned char* buf, DWORD size) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD len = 0;
  bool ok = GetTokenInformation(token, TokenUser, buf, size, &len);
  CloseHandle(token);
  return ok ? reinterpret_cast<const TOKEN_USER*>(buf) : nullptr;
}

// The data folder as the installer leaves it: SYSTEM and the administrators
// have full control, the service's own account (the process's user) may
// modify what it holds, nobody else has access, nothing is inherited from
// %ProgramData%. The owner is left to the system: only the installer may
// name SYSTEM. Empty when the account cannot be read.
std::wstring dataFolderSddl() {
  alignas(TOKEN_USER) unsigned char buf[256];
  const TOKEN_USER* user = processUser(buf, sizeof buf);
  wchar_t* sid = nullptr;
  if (!user || !ConvertSidToStringSidW(user->User.Sid, &sid)) return {};
  std::wstring sddl = utf8ToUtf16(dataFolderAcl(utf16ToWtf8(sid, wcslen(sid))));
  LocalFree(sid);
  return sddl;
}

// A folder made with the installer's access rules; false when it could
// not be made (it may exist already).
bool makeDataFolder(const std::wstring& dir) {
  std::wstring sddl = dataFolderSddl();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          sddl.c_str(), SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr))
    return false;
  bool made = CreateDirectoryW(dir.c_str(), &sa) != 0;
  LocalFree(sa.lpSecurityDescriptor);
  return made;
}

// A service starts in the system directory; it works in the data folder,
// which is asked for once, before anything else reads a relative name. The
// shell is loaded only here: a console program never loads it (with the
// window and font machinery it brings).
bool enterDataFolder() {
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE com = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!shell || !com) return false;
  typedef HRESULT(WINAPI * KnownFolder)(const GUID&, DWORD, HANDLE, PWSTR*);
  typedef void(WINAPI * Free)(void*);
  auto knownFolder =
      reinterpret_cast<KnownFolder>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
  auto taskFree = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(com, "CoTaskMemFree")));
  PWSTR base = nullptr;
  if (!knownFolder || !taskFree || FAILED(knownFolder(FOLDERID_ProgramData, 0, nullptr, &base))) return false;
  std::wstring dir = std::wstring(base) + L"\\brantle";
  taskFree(base);
  // Never made with ProgramData's inherited permissions, under which every
  // user could read alerts.log: a folder that cannot be made so is not used.
  if (GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES && !makeDataFolder(dir)) return false;
  return SetCurrentDirectoryW(dir.c_str()) != 0;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  statusHandle = RegisterServiceCtrlHandlerExW(serviceName, control, nullptr);
  if (!statusHandle) return;
  report(SERVICE_START_PENDING, NO_ERROR, 30000);
  eventSource = RegisterEventSourceW(nullptr, serviceName);
  inService = true;
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE body =
      stopRequested && enterDataFolder() ? CreateThread(nullptr, 0, runBody, nullptr, 0, nullptr) : nullptr;
  if (!body) {
    report(SERVICE_STOPPED, ERROR_PATH_NOT_FOUND);
    return;
  }
  // The body runs for good, unless it has no task to run.
  HANDLE waits[] = {stopRequested, body};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    DWORD status = 0;
    (void)GetExitCodeThread(body, &status);
    report(SERVICE_STOPPED, status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  // Each task ends after the poll under way, a record being written is
  // finished, no other starts, and the state file is written. Nothing else
  // needs cleaning up: no file is held open and nothing is buffered.
  if (programQuiesce) programQuiesce();
  report(SERVICE_STOPPED);
  ExitProcess(0);
}

}  // namespace

bool startedByServiceManager() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return true;  // cannot tell: the dispatcher will
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  auto find = [&](DWORD pid) {
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
      if (e.th32ProcessID == pid) return true;
    return false;
  };
  bool byManager = find(GetCurrentProcessId()) && e.th32ParentProcessID != 0 && find(e.th32ParentProcessID) &&
                   _wcsicmp(e.szExeFile, L"services.exe") == 0;
  CloseHandle(snap);
  return byManager;
}

int runProgram(int (*body)(), void (*quiesce)()) {
  programBody = body;
  programQuiesce = quiesce;
  InitializeCriticalSection(&statusLock);
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(serviceName), serviceMain}, {nullptr, nullptr}};
  // The dispatcher fails (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when the
  // process was started in any other way: then it is a console program.
  // Windows fails it at once, but Wine waits 10 s for a control pipe once a
  // service has run in its prefix, so a process whose parent is not the
  // service control manager does not ask.
  if (startedByServiceManager() && StartServiceCtrlDispatcherW(table)) return 0;
  return body();
}

void reportRunning() {
  if (inService) report(SERVICE_RUNNING);
}

bool serviceMode() { return inService; }

std::string accountName() {
  alignas(TOKEN_USER) unsigned char buf[256];
  const TOKEN_USER* user = processUser(buf, sizeof buf);
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  if (!user || !LookupAccountSidW(nullptr, user->User.Sid, name, &nameLen, domain, &domainLen, &use))
    return {};
  std::wstring full = domainLen > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  return utf16ToWtf8(full.data(), full.size());
}

int64_t serviceSetting(const char* name, int64_t fallback) {
  wchar_t text[32];
  DWORD size = sizeof text;
  std::wstring value(name, name + strlen(name));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\brantle", value.c_str(), RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS)
    return fallback;
  int64_t n = 0;
  const wchar_t* c = text;
  for (; *c >= L'0' && *c <= L'9' && n < (int64_t(1) << 50); c++) n = n * 10 + (*c - L'0');
  return *c == L'\0' && n > 0 ? n : fallback;
}

std::string serviceText(const char* name) {
  std::wstring value(name, name + strlen(name));
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\brantle", value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\brantle", value.c_str(), RRF_RT_REG_SZ, nullptr,
                   text.data(), &size) != ERROR_SUCCESS)
    return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return utf16ToWtf8(text.data(), text.size());
}

void writeMessageParts(MessageKind kind, const std::string_view* parts, size_t count) {
  if (!inService) {
    writeStdoutParts(parts, count);
    return;
  }
  EventRecord e = eventFor(kind, parts, count);
  std::wstring w = utf8ToUtf16(e.Text);
  const wchar_t* strings[] = {w.c_str()};
  // One event per message; the message table's text for every ID is the
  // string itself, so Event Viewer shows it as the console would.
  if (eventSource) (void)ReportEventW(eventSource, WORD(e.Type), 0, e.Id, nullptr, 1, 0, strings, nullptr);
}

}  // namespace platform
