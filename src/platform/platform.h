// The seam between brantle and the operating system. Everything that touches
// files, the console, the clock or the environment goes through these free
// functions; exactly one of posix.cpp / windows.cpp implements them.
//
// Every function may be called from any worker thread at any time: none
// keeps state between calls except the lock around standard output, the
// time zone read once and, on Windows, the working directory read once
// (relative paths are made absolute against it). A File is used by one
// thread at a time.
// Results are [[nodiscard]]: a caller that means to pass over a failure says
// so with (void).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path_syntax.h"

namespace platform {

// An open file. Handle is a file descriptor on POSIX and a HANDLE on Windows;
// -1 means "not open".
struct File {
  intptr_t Handle = -1;
};

enum class OpenMode {
  Read,      // existing files only, never created
  Append,    // created when missing (0644), every write lands at the end
  Truncate,  // created when missing (0644), emptied when present
};

// Opens by name. Handles are never inherited by child processes; on Windows
// other programs may read and write the file meanwhile, but not delete it.
// Opening a directory fails in every mode.
[[nodiscard]] File openFile(std::string_view path, OpenMode mode);
[[nodiscard]] inline bool isOpen(File f) { return f.Handle != -1; }
// Bytes read, 0 at the end of the file, -1 on an error.
[[nodiscard]] int64_t readFile(File f, char* buf, size_t len);
// One write call; true when every byte was written.
[[nodiscard]] bool writeFile(File f, std::string_view data);
// One write call of the parts one after another, as if joined first (on
// POSIX without joining them: a long line is not copied again).
[[nodiscard]] bool writeFileParts(File f, const std::string_view* parts, size_t count);
// Sets the position of the next read to offset bytes from the start; false
// when the system refused. A position past the end is allowed and reads
// nothing. Appending handles ignore it: they always write at the end.
[[nodiscard]] bool seekFile(File f, int64_t offset);
// Closes f if it is open and marks it "not open", so a second close does
// nothing. Errors of the close are ignored: nothing is buffered that a
// failed close could lose.
void closeFile(File& f);

// Renames from to to, replacing a file named to at once (a reader sees the
// old file or the new one, never neither); false when the system
// refused (on Windows, for one, while another program holds from open
// without sharing its deletion).
[[nodiscard]] bool renameFile(std::string_view from, std::string_view to);
// Deletes the file path; false when it is not there or cannot be deleted.
bool removeFile(std::string_view path);

enum class StatResult {
  Ok,
  NotFound,  // the file or a directory on its path does not exist
  Failed,    // any other failure: access denied, a bad name, a device not ready...
};

// Which file a path names: two paths that reach one file by any names
// (links included) give equal identities. Device and inode on POSIX, volume
// serial number and file index on Windows.
// A system may give a deleted file's inode to a new file at once (ext4
// does), so on POSIX the file's birth time, where the file system keeps
// one, is part of its identity; 0 where it does not. NTFS file indexes
// carry a sequence number of their own.
struct FileId {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  int64_t Birth = 0;  // nanoseconds since the Unix epoch, or 0
  bool operator==(const FileId&) const = default;
};

struct FileStatus {
  int64_t Size = 0;
  int64_t ModTime = 0;  // nanoseconds since the Unix epoch
  bool IsDir = false;
  // The identity, where the system gives it with the status at no extra
  // cost (always on POSIX; on Windows only for links, which are opened).
  bool HasId = false;
  FileId Id;
  bool operator==(const FileStatus&) const = default;
};

// Status by name, following links.
// out is written only when the result is Ok.
[[nodiscard]] StatResult statPath(std::string_view path, FileStatus& out);
// Whether something (file, directory or link) exists at path, without
// following a link at its end.
[[nodiscard]] StatResult existsNoFollow(std::string_view path);

// Calls sink(ctx, name) for every entry of dir except "." and "..", hidden
// entries included, in the order the system gives them. Returns false when
// the directory could not be opened or the listing failed partway; the
// names read before such a failure have been given all the same. The name
// view is valid only during the call.
using NameSink = void (*)(void* ctx, std::string_view name);
[[nodiscard]] bool listDirRaw(std::string_view dir, NameSink sink, void* ctx);

// The value of an environment variable, "" when unset.
[[nodiscard]] std::string getEnv(const char* name);

// The kinds of the program's own messages. In a console they all go to
// standard output alike; a Windows service writes each as an event whose ID
// is the kind's number (the message table in the exe names them).
enum class MessageKind {
  Banner = 1,            // information
  Start = 2,             // information
  NewFile = 3,           // information
  Found = 4,             // warning: a keyword line
  NoTasks = 5,           // warning: the service has no task and waits, idle
  MatchSummary = 6,      // warning: a service's count of the match events it left out
  AccessDenied = 7,      // warning: a service's task may not read a path
  AccessRestored = 8,    // information: ... and now may
  StateUnusable = 9,     // warning: state.dat could not be used
  TaskFileRefused = 10,  // warning: tasks.txt may have been written by an untrusted account
  WriteFailing = 11,     // warning: a record file cannot be written (stderr under systemd)
  WriteRestored = 12,    // information: ... and now can (stderr under systemd)
  ServiceSettings = 14,  // warning: the service runs without a setting the installer asked for
};
// One message given in parts: to standard output as writeStdoutParts does,
// or as one event in service mode (the final line feed left out).
void writeMessageParts(MessageKind kind, const std::string_view* parts, size_t count);

// Runs body as the program and returns its exit status. On Windows, when
// the service control manager started the process, body runs as the
// service "brantle": in %ProgramData%\brantle (made if missing), its
// messages written as events; told to stop, the service calls quiesce
// (which waits for a record being written and keeps any other from
// starting), reports that it stopped and ends the process. Otherwise, and
// on POSIX, body simply runs as a console program.
// quiesce returns false when what a stop must keep could not be kept (the
// state file not written): the process then ends with a failure status,
// which systemd and the service control manager record.
int runProgram(int (*body)(), bool (*quiesce)());
// Body's word that its tasks are started: a service reports itself
// running. Nothing in a console.
void reportRunning();
// Whether the program runs as a service: the Windows service, or under
// systemd (NOTIFY_SOCKET set at start).
[[nodiscard]] bool serviceMode();
// Told when a listing or a read open of path is refused for lack of access
// (denied true) and whenever one succeeds (false), on the thread that
// asked. Windows only; set before any worker starts, by a service only.
using AccessHook = void (*)(std::string_view path, bool denied);
void setAccessHook(AccessHook hook);
// The account the process runs as ("NT SERVICE\brantle"); "" when it
// cannot be told (and on POSIX, where nothing asks).
[[nodiscard]] std::string accountName();
// Whether the program runs as the Windows service, whose messages are
// events in a log every user may read (a match event names its file, not
// its line) and which rolls its alert log over itself. Under systemd the
// console goes to the journal, and logrotate rotates the alert log.
[[nodiscard]] bool eventLogService();
// A service's setting: the decimal number the installer wrote as the value
// name of HKLM\SOFTWARE\brantle (Windows); fallback when it is not there,
// not a positive number, or on POSIX.
[[nodiscard]] int64_t serviceSetting(const char* name, int64_t fallback);
// Why a Windows service does not trust the file at path: an owner that is
// not SYSTEM, the administrators, TrustedInstaller or the service's own
// account, or an access rule that lets another account change it (or no
// rules at all); Unreadable when its owner and rules cannot be read. who
// receives the account at fault, as a name where it has one, else as a SID.
// None for a file that is not there, in a console and on POSIX.
enum class Distrust { None, Owner, Writable, Unreadable };
[[nodiscard]] Distrust distrustFile(std::string_view path, std::string& who);
// The Windows service's settings the installer asked sc.exe for that it
// runs without ("" when none, in a console and on POSIX): restart after a
// failure, a non-zero exit counted as a failure, delayed start, and a token
// without any privilege but SeChangeNotifyPrivilege.
[[nodiscard]] std::string missingServiceSettings();
// A service's text setting: the string value name of
// HKLM\SOFTWARE\brantle (Windows); "" when it is not there, and on POSIX.
[[nodiscard]] std::string serviceText(const char* name);
// Whether the process may have been started by the service control
// manager: on Windows, whether its parent is services.exe (or the process
// list cannot be read); false on POSIX. runProgram asks the manager only
// then.
[[nodiscard]] bool startedByServiceManager();

// The calling thread's last system error (errno, GetLastError) as a
// person reads it ("No space left on device"); asked right after the call
// that failed.
[[nodiscard]] std::string lastErrorText();
// Lets every account read the file f: on POSIX mode 0644, whatever the
// umask; on Windows the folder's access rules decide, and nothing is done.
[[nodiscard]] bool letAllRead(File f);

// Flushes what was written to f down to the disk.
[[nodiscard]] bool syncFile(File f);

// The service manager's word, on POSIX under systemd (NOTIFY_SOCKET set at
// start): one notify message ("READY=1", "STATUS=...", "STOPPING=1",
// "WATCHDOG=1"). Nothing elsewhere.
void notifyServiceManager(std::string_view msg);
// The watchdog interval systemd asks for (WATCHDOG_USEC), in milliseconds;
// 0 when none.
[[nodiscard]] int64_t watchdogIntervalMs();

// Writes one whole message to standard output. Writes are serialised, so the
// messages of different threads never mix. Failures are ignored.
void writeStdout(std::string_view msg);
// The same for a message given in parts.
void writeStdoutParts(const std::string_view* parts, size_t count);

// The local wall-clock time of day as "HH:MM:SS". The time zone is read once
// per run; UTC when it cannot be read.
[[nodiscard]] std::string timeOfDay();

// Pauses the calling thread, measured on a monotonic clock.
void sleepMs(int64_t ms);
// Milliseconds on the same monotonic clock, from an arbitrary start.
[[nodiscard]] int64_t monotonicMs();

// Process set-up, run first thing in main.
void setupProcess();

// How many files the process may hold open at once, after raising its own
// limit as far as the system lets it (POSIX: the soft limit up to the hard
// one); 0 where holding files open between polls is not done (Windows).
[[nodiscard]] int64_t openFileLimit();

// The path rules of the system the program runs on.
[[nodiscard]] const PathSyntax& nativeSyntax();

// The identity of the file at path, following links. Asks for no access to
// the file's data, so a file held open by others can still be identified.
[[nodiscard]] StatResult fileIdentity(std::string_view path, FileId& id);
// The size the open file has now and its identity, from one query: what
// was opened counts, whatever its name names by now. False (both untouched)
// when they cannot be read.
[[nodiscard]] bool fileSizeAndId(File f, int64_t& size, FileId& id);
// Opens for reading the regular file with identity id, looked for where a
// file renamed within dir can be found: on POSIX among dir's entries (a
// rename keeps the inode), on Windows anywhere on dir's volume (by file ID).
// The handle's identity is checked, so what is returned is that file or
// nothing. Used only when a followed file's name no longer names it. When
// found is given, it receives the file's name (without its directory), or
// "" when the system cannot tell it. On POSIX a listing that had the file
// under a name renamed again before the open (a rotation's chain of
// renames) gives nothing open but that name: the file is still there.
[[nodiscard]] File openById(std::string_view dir, const FileId& id, std::string* found = nullptr);

}  // namespace platform
