// Service mode on Windows: the service control manager's start and stop,
// the data folder as working directory, and the event log in place of the
// console. A process that the service control manager did not start is a
// console program, exactly as on POSIX.
#include "platform/win32.h"
// After windows.h, which they need.
#include <knownfolders.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <aclapi.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/data_folder.h"
#include "platform/event_record.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace platform {

namespace {

const wchar_t serviceName[] = L"brantle";

int (*programBody)() = nullptr;
bool (*programQuiesce)() = nullptr;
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
  if (exitCode == ERROR_SERVICE_SPECIFIC_ERROR) st.dwServiceSpecificExitCode = 1;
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
  // A state file that could not be written is a failed stop, which the
  // service control manager records (and acts on as its recovery says).
  bool kept = !programQuiesce || programQuiesce();
  report(SERVICE_STOPPED, kept ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
  ExitProcess(kept ? 0 : 1);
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

int runProgram(int (*body)(), bool (*quiesce)()) {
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

namespace {

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = utf16ToWtf8(text, wcslen(text));
  LocalFree(text);
  return out;
}

// An account's name ("BUILTIN\Users"), or its SID where it has none.
std::string accountOf(const std::string& sid) {
  PSID bin = nullptr;
  if (!ConvertStringSidToSidW(utf8ToUtf16(sid).c_str(), &bin)) return sid;
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  bool found = LookupAccountSidW(nullptr, bin, name, &nameLen, domain, &domainLen, &use) != 0;
  LocalFree(bin);
  if (!found) return sid;
  std::wstring full = domainLen > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  return utf16ToWtf8(full.data(), full.size());
}

}  // namespace

Distrust distrustFile(std::string_view path, std::string& who) {
  if (!inService) return Distrust::None;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(utf8ToUtf16(path).c_str(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                   &dacl, nullptr, &sd);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return Distrust::None;
  if (rc != ERROR_SUCCESS) return Distrust::Unreadable;
  FileSecurity file;
  file.Owner = sidText(owner);
  file.HasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* head = static_cast<const ACE_HEADER*>(ace);
    // The plain and the conditional allowing entries share one layout;
    // object entries belong to directory objects, not files.
    bool allow =
        head->AceType == ACCESS_ALLOWED_ACE_TYPE || head->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!allow && head->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    file.Entries.push_back({allow, (head->AceFlags & INHERIT_ONLY_ACE) != 0, entry->Mask,
                            sidText(const_cast<DWORD*>(&entry->SidStart))});
  }
  LocalFree(sd);
  alignas(TOKEN_USER) unsigned char buf[256];
  const TOKEN_USER* user = processUser(buf, sizeof buf);
  TaskFileJudgement j = judgeTaskFile(file, user ? sidText(user->User.Sid) : std::string());
  if (j.Verdict == TaskFileVerdict::Trusted) return Distrust::None;
  who = accountOf(j.Sid);
  return j.Verdict == TaskFileVerdict::UntrustedOwner ? Distrust::Owner : Distrust::Writable;
}

namespace {

// Whether the process's token holds any privilege but SeChangeNotifyPrivilege
// (which the service asks for as its only one); false when it cannot be read.
bool morePrivilegesThanAsked() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_PRIVILEGES) unsigned char buf[4096];
  DWORD len = 0;
  bool read = GetTokenInformation(token, TokenPrivileges, buf, sizeof buf, &len) != 0;
  CloseHandle(token);
  LUID changeNotify;
  if (!read || !LookupPrivilegeValueW(nullptr, L"SeChangeNotifyPrivilege", &changeNotify)) return false;
  const auto* privs = reinterpret_cast<const TOKEN_PRIVILEGES*>(buf);
  for (DWORD i = 0; i < privs->PrivilegeCount; i++) {
    const LUID& l = privs->Privileges[i].Luid;
    if (l.LowPart != changeNotify.LowPart || l.HighPart != changeNotify.HighPart) return true;
  }
  return false;
}

template <typename Info>
bool queryConfig(SC_HANDLE svc, DWORD level, Info& info) {
  DWORD need = 0;
  return QueryServiceConfig2W(svc, level, reinterpret_cast<BYTE*>(&info), sizeof info, &need) != 0;
}

}  // namespace

std::string missingServiceSettings() {
  if (!inService) return {};
  std::string missing;
  auto add = [&](const char* what) { missing += missing.empty() ? what : std::string(", ") + what; };
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = manager ? OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG) : nullptr;
  if (!svc) {
    add("its configuration cannot be read");
  } else {
    // The actions follow the structure in the same buffer.
    struct {
      SERVICE_FAILURE_ACTIONSW Head;
      SC_ACTION Actions[8];
      wchar_t Text[512];
    } failure{};
    if (!queryConfig(svc, SERVICE_CONFIG_FAILURE_ACTIONS, failure) || failure.Head.cActions == 0 ||
        failure.Head.lpsaActions[0].Type != SC_ACTION_RESTART)
      add("restart after a failure (sc qfailure)");
    SERVICE_FAILURE_ACTIONS_FLAG flag{};
    if (!queryConfig(svc, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, flag) ||
        !flag.fFailureActionsOnNonCrashFailures)
      add("a non-zero exit counted as a failure (sc qfailureflag)");
    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    if (!queryConfig(svc, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, delayed) || !delayed.fDelayedAutostart)
      add("delayed start (sc qc)");
    CloseServiceHandle(svc);
  }
  if (manager) CloseServiceHandle(manager);
  if (morePrivilegesThanAsked()) add("SeChangeNotifyPrivilege as its only privilege (sc qprivs)");
  return missing;
}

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
