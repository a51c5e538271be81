// The platform seam on Windows (Win32).
#include "platform/win32.h"

#include <mutex>
#include <string>

#include "platform/long_path.h"
#include "platform/platform.h"
#include "platform/time_ns.h"
#include "platform/utf.h"

namespace platform {

namespace {

std::mutex stdoutMu;

// Text goes to the system as UTF-16 and comes back as WTF-8 (see utf.h), so
// names holding an unpaired surrogate survive the round trip.
std::wstring wide(std::string_view s) { return wtf8ToUtf16<wchar_t>(s); }

std::string narrow(const wchar_t* w, size_t len) { return utf16ToWtf8(w, len); }

// The full path of a short anchor text such as "." or "D:" (see
// long_path.h); empty when the system cannot give it.
std::string anchorDirectory(std::string_view anchor) {
  std::wstring w = wide(anchor);
  wchar_t small[MAX_PATH];
  DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH, small, nullptr);
  if (n == 0) return std::string();
  if (n < MAX_PATH) return narrow(small, n);
  std::wstring big(n, L'\0');
  DWORD m = GetFullPathNameW(w.c_str(), n, big.data(), nullptr);
  if (m == 0 || m >= n) return std::string();
  return narrow(big.data(), m);
}

// The text the file functions get for path: as it is, or the \\?\ form of
// its full path when it is long or holds a name Win32 would rewrite.
// Displayed and recorded paths stay as the program holds them.
std::wstring sysPath(std::string_view path) {
  std::string_view anchor = relativeAnchor(path);
  if (anchor.empty()) return wide(systemPath(path, std::string()));
  // The program never changes its working directory, so "." is asked for
  // once; every status query of a relative match would ask again otherwise.
  static const std::string workDir = anchorDirectory(".");
  if (anchor == ".") return wide(systemPath(path, workDir));
  return wide(systemPath(path, anchorDirectory(anchor)));
}

HANDLE h(File f) { return reinterpret_cast<HANDLE>(f.Handle); }

int64_t fileTimeNs(FILETIME ft) {
  return fileTimeTicksNs((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

StatResult classify(DWORD err) {
  return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH)
             ? StatResult::NotFound
             : StatResult::Failed;
}

AccessHook accessHook = nullptr;

void noteAccess(std::string_view path, bool denied) {
  if (accessHook) accessHook(path, denied);
}

}  // namespace

void setAccessHook(AccessHook hook) { accessHook = hook; }

File openFile(std::string_view path, OpenMode mode) {
  std::wstring w = sysPath(path);
  if (w.empty()) return File{};
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case OpenMode::Read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    // The append-only right without the general write right: the system
    // places every write whole at the end of the file.
    case OpenMode::Append:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::Truncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // No SECURITY_ATTRIBUTES: the handle is not inherited by child processes.
  HANDLE fh = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) {
    if (mode == OpenMode::Read && GetLastError() == ERROR_ACCESS_DENIED) noteAccess(path, true);
    return File{};
  }
  if (mode == OpenMode::Read) noteAccess(path, false);
  // Only a disk file is read: a pipe or a device (NUL, CON, a COM port)
  // could block the read or never end it.
  if (mode == OpenMode::Read && GetFileType(fh) != FILE_TYPE_DISK) {
    CloseHandle(fh);
    return File{};
  }
  return File{reinterpret_cast<intptr_t>(fh)};
}

namespace {

// The most bytes one ReadFile or WriteFile call is given (1 GiB): its count
// is a DWORD, and some devices refuse much more at once.
constexpr size_t maxIoBytes = 0x40000000;

DWORD ioChunk(size_t len) { return DWORD(len > maxIoBytes ? maxIoBytes : len); }

// Writes all of data to out; one call in practice. A write that the system
// takes only in part, or one larger than a single call can carry, goes on
// at once with the rest, so a record never shares its line with the next.
bool writeAll(HANDLE out, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD put = 0;
    if (!WriteFile(out, p, ioChunk(left), &put, nullptr) || put == 0) return false;
    p += put;
    left -= put;
  }
  return true;
}

}  // namespace

int64_t readFile(File f, char* buf, size_t len) {
  DWORD got = 0;
  if (!ReadFile(h(f), buf, ioChunk(len), &got, nullptr)) return -1;
  return int64_t(got);
}

bool writeFile(File f, std::string_view data) { return writeAll(h(f), data); }

bool writeFileParts(File f, const std::string_view* parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; i++) joined.append(parts[i]);
  return writeFile(f, joined);
}

bool seekFile(File f, int64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = offset;
  return SetFilePointerEx(h(f), li, nullptr, FILE_BEGIN) != 0;
}

bool fileSizeAndId(File f, int64_t& size, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h(f), &info)) return false;
  size = (int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.Volume = info.dwVolumeSerialNumber;
  id.Index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

void closeFile(File& f) {
  if (f.Handle != -1) CloseHandle(h(f));
  f.Handle = -1;
}

// The information of the file that w names, links followed. Attributes
// only, every kind of sharing granted: the query never stands in the way of
// a program writing, renaming or deleting the file. Backup semantics let a
// directory be opened as well.
static StatResult infoByName(const std::wstring& w, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE fh =
      CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return classify(GetLastError());
  BOOL ok = GetFileInformationByHandle(fh, &info);
  DWORD err = GetLastError();
  CloseHandle(fh);
  return ok ? StatResult::Ok : classify(err);
}

StatResult statPath(std::string_view path, FileStatus& out) {
  std::wstring w = sysPath(path);
  if (w.empty()) return StatResult::NotFound;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return classify(GetLastError());
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link or junction: report its target, which opening resolves.
    BY_HANDLE_FILE_INFORMATION info;
    if (StatResult r = infoByName(w, info); r != StatResult::Ok) return r;
    out.Size = (int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.ModTime = fileTimeNs(info.ftLastWriteTime);
    out.IsDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.HasId = true;
    out.Id.Volume = info.dwVolumeSerialNumber;
    out.Id.Index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return StatResult::Ok;
  }
  out.Size = (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out.ModTime = fileTimeNs(data.ftLastWriteTime);
  out.IsDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return StatResult::Ok;
}

StatResult existsNoFollow(std::string_view path) {
  std::wstring w = sysPath(path);
  if (w.empty()) return StatResult::NotFound;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return classify(GetLastError());
  return StatResult::Ok;
}

bool listDirRaw(std::string_view dir, NameSink sink, void* ctx) {
  std::string pattern(dir);
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':'))
    pattern += '\\';
  pattern += '*';
  std::wstring w = sysPath(pattern);
  WIN32_FIND_DATAW fd;
  HANDLE fh = FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                               FIND_FIRST_EX_LARGE_FETCH);
  if (fh == INVALID_HANDLE_VALUE) {
    // An empty directory still lists "." and ".."; no entry at all means
    // the directory could not be read.
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) noteAccess(dir, true);
    return err == ERROR_FILE_NOT_FOUND;
  }
  noteAccess(dir, false);
  std::string name;
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    name = narrow(n, wcslen(n));
    sink(ctx, name);
  } while (FindNextFileW(fh, &fd));
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(fh);
  return complete;
}

std::string lastErrorText() {
  DWORD err = GetLastError();
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0)
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, buf, 512,
                       nullptr);
  // The system's text ends with a full stop and a line end, which the
  // messages that quote it do not want.
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L'.' || buf[n - 1] == L' '))
    n--;
  if (n == 0) return "error " + std::to_string(err);
  return narrow(buf, n);
}

std::string getEnv(const char* name) {
  std::wstring wname = wide(name);
  wchar_t small[256];
  DWORD n = GetEnvironmentVariableW(wname.c_str(), small, 256);
  if (n == 0) return std::string();
  if (n < 256) return narrow(small, n);
  std::wstring big(n, L'\0');
  DWORD m = GetEnvironmentVariableW(wname.c_str(), big.data(), n);
  if (m == 0 || m >= n) return std::string();
  return narrow(big.data(), m);
}

void writeStdoutParts(const std::string_view* parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; i++) joined.append(parts[i]);
  writeStdout(joined);
}

namespace {

// Writes msg to a console as UTF-16, which shows Unicode whatever the code
// page. Some Windows versions refuse very large WriteConsoleW buffers, so a
// long message goes out in pieces, all under the caller's lock so nothing
// cuts in between them. False when the first piece is refused: the handle is
// no console (NUL, a serial port), and nothing has been written.
bool writeConsole(HANDLE out, std::string_view msg) {
  std::wstring w = utf8ToUtf16(msg);
  const size_t piece = 8192;
  size_t pos = 0;
  while (pos < w.size()) {
    size_t n = w.size() - pos < piece ? w.size() - pos : piece;
    if (pos + n < w.size() && n > 1 && w[pos + n - 1] >= 0xD800 && w[pos + n - 1] <= 0xDBFF) n--;
    DWORD put = 0;
    if (!WriteConsoleW(out, w.data() + pos, DWORD(n), &put, nullptr) || put == 0) return pos > 0;
    pos += put;
  }
  return true;
}

}  // namespace

void writeStdout(std::string_view msg) {
  std::lock_guard<std::mutex> lock(stdoutMu);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // Any character device may be a console. GetConsoleMode would tell, but it
  // needs read access, which a console handle opened for writing only (a
  // CONOUT$ opened that way, "> CON" in some shells) lacks; WriteConsoleW
  // needs only write access, so it is simply tried.
  if (GetFileType(out) == FILE_TYPE_CHAR && writeConsole(out, msg)) return;
  (void)writeAll(out, msg);
}

std::string timeOfDay() {
  static TIME_ZONE_INFORMATION tzi;
  static bool haveZone = [] { return GetTimeZoneInformation(&tzi) != TIME_ZONE_ID_INVALID; }();
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  if (!haveZone || !SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local)) local = utc;
  char text[8] = {char('0' + local.wHour / 10),   char('0' + local.wHour % 10),   ':',
                  char('0' + local.wMinute / 10), char('0' + local.wMinute % 10), ':',
                  char('0' + local.wSecond / 10), char('0' + local.wSecond % 10)};
  return std::string(text, 8);
}

void sleepMs(int64_t ms) { Sleep(DWORD(ms)); }

int64_t monotonicMs() { return int64_t(GetTickCount64()); }

bool renameFile(std::string_view from, std::string_view to) {
  std::wstring f = sysPath(from), t = sysPath(to);
  return !f.empty() && !t.empty() &&
         MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(std::string_view path) {
  std::wstring w = sysPath(path);
  return !w.empty() && DeleteFileW(w.c_str()) != 0;
}

int64_t openFileLimit() { return 0; }

void setupProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A DLL loaded later (the shell, in a service) comes from the system
  // folder only, never from the working directory or the PATH. Asked for by
  // name: Windows 7 has the call only with its 2011 loader update, and the
  // exe must start without it.
  typedef BOOL(WINAPI * DllDirectories)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<DllDirectories>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                    : nullptr;
  if (set) (void)set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

const PathSyntax& nativeSyntax() { return windowsSyntax; }

StatResult fileIdentity(std::string_view path, FileId& id) {
  std::wstring w = sysPath(path);
  if (w.empty()) return StatResult::NotFound;
  BY_HANDLE_FILE_INFORMATION info;
  if (StatResult r = infoByName(w, info); r != StatResult::Ok) return r;
  id.Volume = info.dwVolumeSerialNumber;
  id.Index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return StatResult::Ok;
}

File openById(std::string_view dir, const FileId& id, std::string* found) {
  // Any handle on the volume serves as the hint; the directory is the one
  // the file was last seen in.
  std::wstring w = sysPath(dir.empty() ? std::string_view(".") : dir);
  if (w.empty()) return File{};
  HANDLE hint =
      CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (hint == INVALID_HANDLE_VALUE) return File{};
  FILE_ID_DESCRIPTOR desc{};
  desc.dwSize = sizeof desc;
  desc.Type = FileIdType;
  desc.FileId.QuadPart = LONGLONG(id.Index);
  // The same access and sharing as every open for reading.
  HANDLE fh = OpenFileById(hint, &desc, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, 0);
  CloseHandle(hint);
  if (fh == INVALID_HANDLE_VALUE) return File{};
  File f{reinterpret_cast<intptr_t>(fh)};
  int64_t size;
  FileId got;
  if (GetFileType(fh) != FILE_TYPE_DISK || !fileSizeAndId(f, size, got) || !(got == id)) closeFile(f);
  if (found) {
    found->clear();
    wchar_t buf[1024];
    DWORD n = isOpen(f) ? GetFinalPathNameByHandleW(fh, buf, 1024, FILE_NAME_NORMALIZED) : 0;
    if (n > 0 && n < 1024) {
      DWORD start = n;
      while (start > 0 && buf[start - 1] != L'\\' && buf[start - 1] != L'/') start--;
      *found = narrow(buf + start, n - start);
    }
  }
  return f;
}

bool syncFile(File f) { return FlushFileBuffers(reinterpret_cast<HANDLE>(f.Handle)) != 0; }

bool letAllRead(File) { return true; }

// There is no systemd on Windows: the service control manager is spoken to
// by windows_service.cpp.
void notifyServiceManager(std::string_view) {}

int64_t watchdogIntervalMs() { return 0; }

bool eventLogService() { return serviceMode(); }

}  // namespace platform
