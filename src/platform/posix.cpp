// The platform seam on Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "platform/time_ns.h"

namespace platform {

namespace {

std::mutex stdoutMu;

// The syscalls want NUL-terminated names; paths are short, so a small
// stack buffer avoids an allocation in the common case.
struct CPath {
  char Small[512];
  std::string Big;
  const char* Ptr;
  explicit CPath(std::string_view p) {
    if (p.size() < sizeof(Small)) {
      p.copy(Small, p.size());
      Small[p.size()] = '\0';
      Ptr = Small;
    } else {
      Big.assign(p);
      Ptr = Big.c_str();
    }
  }
};

int64_t modTimeNs(const struct stat& st) {
  return unixTimeNs(int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec));
}

// The status the program uses of a file: what stat gives, and the birth
// time where the system tells it (statx on Linux), so that an identity
// names one file even when its inode number is handed on.
struct Info {
  struct stat St;
  int64_t Birth = 0;
};

#ifdef STATX_BTIME
int statInfo(int dirfd, const char* path, int flags, Info& out) {
  struct statx sx;
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
  struct stat& st = out.St;
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = ino_t(sx.stx_ino);
  st.st_mode = mode_t(sx.stx_mode);
  st.st_size = off_t(sx.stx_size);
  st.st_mtim.tv_sec = time_t(sx.stx_mtime.tv_sec);
  st.st_mtim.tv_nsec = long(sx.stx_mtime.tv_nsec);
  out.Birth = (sx.stx_mask & STATX_BTIME)
                  ? unixTimeNs(int64_t(sx.stx_btime.tv_sec), int64_t(sx.stx_btime.tv_nsec))
                  : 0;
  return 0;
}
int statInfo(const char* path, Info& out) { return statInfo(AT_FDCWD, path, 0, out); }
int fstatInfo(int fd, Info& out) { return statInfo(fd, "", AT_EMPTY_PATH, out); }
#else
int statInfo(const char* path, Info& out) { return ::stat(path, &out.St); }
int fstatInfo(int fd, Info& out) { return ::fstat(fd, &out.St); }
#endif

FileId idOf(const Info& in) { return FileId{uint64_t(in.St.st_dev), uint64_t(in.St.st_ino), in.Birth}; }

StatResult classify(int err) {
  return (err == ENOENT || err == ENOTDIR) ? StatResult::NotFound : StatResult::Failed;
}

// Writes all of iov to fd, going on after a partial write; false on an error.
// Files opened for writing stay non-blocking (see openFile): a full pipe is
// waited for here, so a FIFO with a reader still receives everything.
bool writeAllv(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, iov, count > IOV_MAX ? IOV_MAX : count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    if (n == 0) return false;  // no progress: give up rather than spin
    while (count > 0 && size_t(n) >= iov->iov_len) {
      n -= ssize_t(iov->iov_len);
      iov++;
      count--;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= size_t(n);
    }
  }
  return true;
}

void toIovec(const std::string_view* parts, size_t count, std::vector<struct iovec>& iov) {
  iov.clear();
  for (size_t i = 0; i < count; i++)
    if (!parts[i].empty()) iov.push_back({const_cast<char*>(parts[i].data()), parts[i].size()});
}

}  // namespace

// Whether an open of path for reading can be tried: only a regular file is
// read. The type is asked by name first so that a FIFO is never opened: even
// a non-blocking open for reading lets a waiting writer in, and closing it
// unread would then kill that writer with SIGPIPE.
static bool isRegularByName(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

File openFile(std::string_view path, OpenMode mode) {
  CPath p(path);
  if (mode == OpenMode::Read && !isRegularByName(p.Ptr)) return File{};
  // Non-blocking for the open itself: a FIFO without a reader (or, for
  // reading, one swapped in after the check above) fails or returns at once
  // instead of holding the worker.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::Truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(p.Ptr, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return File{};
  if (mode == OpenMode::Read) {
    // The path may have been replaced since the check by name; what counts
    // is what was opened. A directory, FIFO or device is refused.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return File{};
    }
  }
  // A handle for writing stays non-blocking: that changes nothing for a
  // regular file, and writeAllv waits when a FIFO with a reader (records
  // piped into another program on purpose) is full, so every record still
  // goes in whole. Clearing the flag would cost two more system calls per
  // record.
  return File{fd};
}

int64_t readFile(File f, char* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(int(f.Handle), buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// The system may accept only part of a write (a write of 2 GiB or more on
// Linux, a signal, a full disk); the rest follows at once, so a record never
// shares its line with the next one.
bool writeFile(File f, std::string_view data) {
  struct iovec iov = {const_cast<char*>(data.data()), data.size()};
  return data.empty() || writeAllv(int(f.Handle), &iov, 1);
}

bool writeFileParts(File f, const std::string_view* parts, size_t count) {
  thread_local std::vector<struct iovec> iov;
  toIovec(parts, count, iov);
  if (iov.size() > IOV_MAX) return false;  // would not go out in one call
  return writeAllv(int(f.Handle), iov.data(), int(iov.size()));
}

bool seekFile(File f, int64_t offset) {
  return ::lseek(int(f.Handle), off_t(offset), SEEK_SET) == off_t(offset);
}

bool fileSizeAndId(File f, int64_t& size, FileId& id) {
  Info in;
  if (fstatInfo(int(f.Handle), in) != 0) return false;
  size = int64_t(in.St.st_size);
  id = idOf(in);
  return true;
}

void closeFile(File& f) {
  if (f.Handle != -1) ::close(int(f.Handle));
  f.Handle = -1;
}

StatResult statPath(std::string_view path, FileStatus& out) {
  if (path.empty()) return StatResult::NotFound;
  CPath p(path);
  Info in;
  if (statInfo(p.Ptr, in) != 0) return classify(errno);
  out.Size = int64_t(in.St.st_size);
  out.ModTime = modTimeNs(in.St);
  out.IsDir = S_ISDIR(in.St.st_mode);
  out.HasId = true;
  out.Id = idOf(in);
  return StatResult::Ok;
}

StatResult existsNoFollow(std::string_view path) {
  if (path.empty()) return StatResult::NotFound;
  CPath p(path);
  struct stat st;
  if (::lstat(p.Ptr, &st) != 0) return classify(errno);
  return StatResult::Ok;
}

bool listDirRaw(std::string_view dir, NameSink sink, void* ctx) {
  CPath p(dir);
  DIR* d = ::opendir(p.Ptr);
  if (!d) return false;
  // readdir tells the end of the listing from a failure only by errno.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    sink(ctx, std::string_view(n));
    errno = 0;
  }
  bool complete = errno == 0;
  ::closedir(d);
  return complete;
}

std::string getEnv(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

void writeStdout(std::string_view msg) { writeStdoutParts(&msg, 1); }

namespace {

void writeOutParts(int fd, const std::string_view* parts, size_t count) {
  thread_local std::vector<struct iovec> iov;
  toIovec(parts, count, iov);
  std::lock_guard<std::mutex> lock(stdoutMu);
  // One write in practice; a pipe may take a long message in parts, and the
  // rest follows under the same lock so that no other message can cut in.
  writeAllv(fd, iov.data(), int(iov.size()));
}

}  // namespace

void writeStdoutParts(const std::string_view* parts, size_t count) { writeOutParts(1, parts, count); }

std::string timeOfDay() {
  static std::once_flag tzOnce;
  std::call_once(tzOnce, [] { ::tzset(); });
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Formatting is cached per second: records of one second share the text.
  thread_local time_t lastSec = -1;
  thread_local char text[9];
  if (ts.tv_sec != lastSec) {
    struct tm tm;
    if (!::localtime_r(&ts.tv_sec, &tm)) ::gmtime_r(&ts.tv_sec, &tm);
    text[0] = char('0' + tm.tm_hour / 10);
    text[1] = char('0' + tm.tm_hour % 10);
    text[2] = ':';
    text[3] = char('0' + tm.tm_min / 10);
    text[4] = char('0' + tm.tm_min % 10);
    text[5] = ':';
    text[6] = char('0' + tm.tm_sec % 60 / 10);
    text[7] = char('0' + tm.tm_sec % 60 % 10);
    text[8] = '\0';
    lastSec = ts.tv_sec;
  }
  return std::string(text, 8);
}

void sleepMs(int64_t ms) {
  struct timespec ts;
  ts.tv_sec = time_t(ms / 1000);
  ts.tv_nsec = long(ms % 1000) * 1000000;
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// systemd.cpp: NOTIFY_SOCKET and WATCHDOG_USEC read and taken out of the
// environment.
void takeServiceManagerEnv();

int64_t monotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t openFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  if (r.rlim_cur != RLIM_INFINITY && (r.rlim_max == RLIM_INFINITY || r.rlim_cur < r.rlim_max)) {
    rlimit want = r;
    // Far more than a thousand tasks need: no reason to ask for millions.
    constexpr rlim_t enough = 65536;
    want.rlim_cur = r.rlim_max == RLIM_INFINITY ? enough : std::min<rlim_t>(r.rlim_max, enough);
    if (want.rlim_cur > r.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &want) == 0) r = want;
  }
  return r.rlim_cur == RLIM_INFINITY ? int64_t(65536) : int64_t(r.rlim_cur);
}

void setupProcess() {
  // A standard descriptor closed at start (as some service managers leave
  // standard output) would be taken by the next open, and console messages
  // would then land in whatever file got its number, such as alerts.log.
  // Each closed one is held on the null device before anything else opens.
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd itself here.
    int got = ::open("/dev/null", O_RDWR);
    // Without a null device (a bare chroot), the root directory holds the
    // number instead: writes to it fail, which is all that is wanted.
    if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
    if (got >= 0 && got != fd) ::close(got);
  }
  // A console write into a closed pipe is a failed write, not a reason to die.
  ::signal(SIGPIPE, SIG_IGN);
  takeServiceManagerEnv();
}

const PathSyntax& nativeSyntax() { return posixSyntax; }

StatResult fileIdentity(std::string_view path, FileId& id) {
  if (path.empty()) return StatResult::NotFound;
  CPath p(path);
  Info in;
  if (statInfo(p.Ptr, in) != 0) return classify(errno);
  id = idOf(in);
  return StatResult::Ok;
}

File openById(std::string_view dir, const FileId& id, std::string* found) {
  std::string d(dir.empty() ? std::string_view(".") : dir);
  DIR* dp = ::opendir(d.c_str());
  if (!dp) return File{};
  std::string name;
  while (struct dirent* e = ::readdir(dp)) {
    if (uint64_t(e->d_ino) != id.Index) continue;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    name = n;
    break;
  }
  ::closedir(dp);
  if (name.empty()) return File{};
  if (d.back() != '/') d += '/';
  File f = openFile(d + name, OpenMode::Read);
  // The entry may have been renamed again since the listing, and an inode
  // number alone does not say which device: the open handle decides.
  int64_t size;
  FileId got;
  if (isOpen(f) && (!fileSizeAndId(f, size, got) || !(got == id))) closeFile(f);
  if (found) *found = name;
  return f;
}

// A record file that cannot be written is a fault of the host, not a
// finding: under systemd it goes to standard error, which the journal
// keeps at its own priority.
void writeMessageParts(MessageKind kind, const std::string_view* parts, size_t count) {
  bool fault = kind == MessageKind::WriteFailing || kind == MessageKind::WriteRestored;
  writeOutParts(fault ? 2 : 1, parts, count);
}

std::string lastErrorText() {
  char buf[256];
  // The GNU strerror_r returns its text, which may not be buf; the POSIX
  // one fills buf.
  auto text = [&](auto r) -> const char* {
    if constexpr (std::is_same_v<decltype(r), int>) return r == 0 ? buf : "unknown error";
    else return r;
  };
  return text(::strerror_r(errno, buf, sizeof buf));
}

int64_t serviceSetting(const char*, int64_t fallback) { return fallback; }

bool eventLogService() { return false; }

void setAccessHook(AccessHook) {}

std::string accountName() { return {}; }

// The task file's trust and the service's settings are the Windows
// service's concern: systemd's unit and the package's modes guard them here.
Distrust distrustFile(std::string_view, std::string&) { return Distrust::None; }

std::string missingServiceSettings() { return {}; }

bool renameFile(std::string_view from, std::string_view to) {
  return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0;
}

bool removeFile(std::string_view path) { return ::unlink(std::string(path).c_str()) == 0; }

bool startedByServiceManager() { return false; }

std::string serviceText(const char*) { return {}; }

bool letAllRead(File f) { return ::fchmod(int(f.Handle), 0644) == 0; }

bool syncFile(File f) {
  int r;
  do {
    r = ::fsync(int(f.Handle));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace platform
