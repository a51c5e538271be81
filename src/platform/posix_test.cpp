// The POSIX file seam against FIFOs, devices and writes the system takes in
// part. Windows has no form of these; the file compiles to nothing there.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

struct TempDir {
  std::string Path;
  TempDir() {
    char tmpl[] = "/tmp/brantle-posix-XXXXXX";
    Path = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
};

// A thread blocked in a blocking open of a FIFO for writing: the writer a
// log shipper or a shell redirection leaves waiting for a reader.
struct WaitingWriter {
  std::atomic<bool> In{false};
  std::thread T;
  explicit WaitingWriter(const std::string& fifo) {
    std::atomic<pid_t> tid{0};
    T = std::thread([this, fifo, &tid] {
      tid = ::gettid();
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      In = true;
      if (fd >= 0) ::close(fd);
    });
    while (tid == 0) std::this_thread::yield();
    // Until the thread sits in the open call (its syscall number is the
    // first field of /proc's syscall file), at most five seconds.
    std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (int i = 0; i < 500; i++) {
      std::ifstream in(file);
      long nr = -1;
      if (in >> nr && nr == SYS_openat) return;
#ifdef SYS_open
      if (nr == SYS_open) return;
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Lets the writer in (a reader of our own) and waits for the thread.
  void release(const std::string& fifo) {
    int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    T.join();
    if (rd >= 0) ::close(rd);
  }
};

// Opens path for reading on a thread of its own; should the open block, a
// writer releases it after five seconds and blocked tells so.
platform::File openBounded(const std::string& path, bool& blocked) {
  std::atomic<bool> done{false};
  platform::File f;
  std::thread opener([&] {
    f = platform::openFile(path, platform::OpenMode::Read);
    done = true;
  });
  for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  blocked = !done;
  int writer = blocked ? ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  opener.join();
  if (writer >= 0) ::close(writer);
  return f;
}

// Only regular files are read. Nothing else is opened, not even for a
// moment: a FIFO opened and closed unread lets a waiting writer in, whose
// next write then dies of SIGPIPE.
TEST(OpenForReading, OnlyRegularFilesAndNeverBlocks) {
  TempDir d;
  ASSERT_FALSE(d.Path.empty());
  std::string file = d.Path + "/app.log", dir = d.Path + "/dir.log";
  std::string fifo = d.Path + "/fifo.log", waited = d.Path + "/waited.log";
  platform::File f = platform::openFile(file, platform::OpenMode::Truncate);
  ASSERT_TRUE(platform::isOpen(f));
  platform::closeFile(f);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(waited.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d.Path + "/zero.log").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (d.Path + "/link.log").c_str()), 0);
  struct Case {
    const char* What;
    std::string Path;
    bool Opens;
    bool Writer = false;  // a writer waits in a blocking open of the FIFO
  } cases[] = {
      {"a regular file", file, true},
      {"a link to a regular file", d.Path + "/link.log", true},
      {"a FIFO without a writer (a blocking open would never return)", fifo, false},
      {"a FIFO with a writer waiting for a reader", waited, false, true},
      {"a directory", dir, false},
      {"the null device", "/dev/null", false},
      {"a link to the zero device", d.Path + "/zero.log", false},
      {"the random device", "/dev/urandom", false},
  };
  for (const Case& c : cases) {
    std::optional<WaitingWriter> writer;
    if (c.Writer) writer.emplace(c.Path);
    bool blocked = false;
    platform::File r = openBounded(c.Path, blocked);
    EXPECT_FALSE(blocked) << c.What;
    EXPECT_EQ(platform::isOpen(r), c.Opens) << c.What;
    platform::closeFile(r);
    if (writer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(writer->In) << c.What << ": the writer was let in";
      writer->release(c.Path);
    }
  }
}

TEST(OpenForAppending, FifoWithoutReaderFailsAtOnceWithReaderTakesWholeRecords) {
  TempDir d;
  ASSERT_FALSE(d.Path.empty());
  std::string fifo = d.Path + "/alerts.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No reader: a blocking open would wait for ever; this one fails.
  platform::File w = platform::openFile(fifo, platform::OpenMode::Append);
  EXPECT_FALSE(platform::isOpen(w));

  int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  w = platform::openFile(fifo, platform::OpenMode::Append);
  ASSERT_TRUE(platform::isOpen(w));
  // A record larger than the pipe holds goes in whole: when the pipe is
  // full the write waits for the reader instead of giving up.
  std::string record(300000, 'r');
  record += '\n';
  std::string got;
  std::thread reader([&] {
    ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) & ~O_NONBLOCK);
    char buf[65536];
    while (got.size() < record.size()) {
      ssize_t n = ::read(rd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  });
  EXPECT_TRUE(platform::writeFile(w, record));
  platform::closeFile(w);  // the reader sees the end of the data, also when a write fails
  reader.join();
  ::close(rd);
  EXPECT_EQ(got.size(), record.size());
  EXPECT_TRUE(got == record);
}

// A pipe takes a long write in parts, and a non-blocking one (as the
// program's files for writing are) says "full" in between: every byte must
// still arrive, in order, once, whether given whole or in parts.
TEST(Writing, APartialWriteIsFollowedByTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string whole(1 << 20, '\0');
  for (size_t i = 0; i < whole.size(); i++) whole[i] = char('a' + i * 7 % 26 + (i % 4096 == 0));
  std::string got;
  std::thread reader([&] {
    char buf[3000];  // a little at a time, so the pipe fills again and again
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  platform::File w{fds[1]};
  std::string_view v(whole);
  std::string_view parts[] = {v.substr(0, 5), v.substr(5, 200000), {}, v.substr(200005)};
  EXPECT_TRUE(platform::writeFile(w, v));
  EXPECT_TRUE(platform::writeFileParts(w, parts, std::size(parts)));
  platform::closeFile(w);  // the reader sees the end
  reader.join();
  ::close(fds[0]);
  ASSERT_EQ(got.size(), 2 * whole.size());
  EXPECT_TRUE(got == whole + whole);
}

// Linux accepts at most about 2 GiB in one write; the rest must follow at
// once. The data is an untouched anonymous mapping, which costs no memory,
// written to the null device, which costs no disk.
TEST(Writing, WhatOneCallCannotTakeFollowsAtOnce) {
  const size_t big = size_t(3) << 30;
  void* m = ::mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) GTEST_SKIP() << "no 3 GiB of address space";
  const char* p = static_cast<const char*>(m);
  platform::File f = platform::openFile("/dev/null", platform::OpenMode::Append);
  ASSERT_TRUE(platform::isOpen(f));
  EXPECT_TRUE(platform::writeFile(f, std::string_view(p, big)));
  std::string_view parts[] = {"[", std::string_view(p, big - 1), "\n"};
  EXPECT_TRUE(platform::writeFileParts(f, parts, 3));
  platform::closeFile(f);
  ::munmap(m, big);
}

// A file system may give a deleted file's inode to the next file made (ext4
// does at once; tmpfs numbers every file anew). The new file is another
// file, whichever way its identity is asked for: only its birth time tells
// it from the old one, which the tail reader would otherwise read on from
// the old file's offset when it starts with the same bytes.
TEST(FileIdentity, AFreedInodeGivenToANewFileIsAnotherFile) {
  TempDir d;
  ASSERT_FALSE(d.Path.empty());
  const std::string old = d.Path + "/app.log";
  std::ofstream(old) << "line\n";
  struct statx sx;
  ASSERT_EQ(::statx(AT_FDCWD, old.c_str(), 0, STATX_BTIME, &sx), 0);
  if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "this file system keeps no birth time";
  platform::FileId was;
  ASSERT_EQ(platform::fileIdentity(old, was), platform::StatResult::Ok);
  ASSERT_EQ(::unlink(old.c_str()), 0);
  // Birth times step with the clock's coarse tick: the new file is born a
  // few ticks later, as any file made after a poll is.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::string reused;
  for (int i = 0; i < 400 && reused.empty(); i++) {
    std::string f = d.Path + "/other-" + std::to_string(i) + ".txt";
    std::ofstream(f) << "line\n";
    struct stat st;
    if (::stat(f.c_str(), &st) == 0 && uint64_t(st.st_ino) == was.Index) reused = f;
  }
  if (reused.empty()) GTEST_SKIP() << "the file system did not hand the freed inode on";
  platform::FileId byName, byHandle;
  ASSERT_EQ(platform::fileIdentity(reused, byName), platform::StatResult::Ok);
  platform::FileStatus st;
  ASSERT_EQ(platform::statPath(reused, st), platform::StatResult::Ok);
  platform::File f = platform::openFile(reused, platform::OpenMode::Read);
  int64_t size = 0;
  ASSERT_TRUE(platform::fileSizeAndId(f, size, byHandle));
  platform::closeFile(f);
  EXPECT_NE(byName, was);
  EXPECT_NE(byHandle, was);
  ASSERT_TRUE(st.HasId);
  EXPECT_NE(st.Id, was);
  EXPECT_EQ(byName, byHandle);
}

// A file the metrics collector (another account) reads: readable by every
// user whatever the umask, as under the unit's UMask=0027.
TEST(LetAllRead, ReadableByEveryUserWhateverTheUmask) {
  TempDir dir;
  mode_t old = ::umask(077);
  platform::File f = platform::openFile(dir.Path + "/m.prom", platform::OpenMode::Truncate);
  ::umask(old);
  ASSERT_TRUE(platform::isOpen(f));
  struct stat st {};
  ASSERT_EQ(::fstat(int(f.Handle), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(platform::letAllRead(f));
  ASSERT_EQ(::fstat(int(f.Handle), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  platform::closeFile(f);
}

}  // namespace
#endif
