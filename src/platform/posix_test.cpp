// The POSIX file seam against FIFOs, devices and writes the system takes in
// part. Windows has no form of these; the file compiles to nothing there.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(OpenForReading, OnlyRegularFilesAndNeverBlocks) {
  TempDir d;
  ASSERT_FALSE(d.Path.empty());
  std::string file = d.Path + "/app.log", fifo = d.Path + "/fifo.log", dir = d.Path + "/dir.log";
  platform::File f = platform::openFile(file, platform::OpenMode::Truncate);
  ASSERT_TRUE(platform::isOpen(f));
  platform::closeFile(f);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d.Path + "/zero.log").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (d.Path + "/link.log").c_str()), 0);
  struct Case {
    const char* What;
    std::string Path;
    bool Opens;
  } cases[] = {
      {"a regular file", file, true},
      {"a link to a regular file", d.Path + "/link.log", true},
      {"a FIFO without a writer (a blocking open would never return)", fifo, false},
      {"a directory", dir, false},
      {"the null device", "/dev/null", false},
      {"a link to the zero device", d.Path + "/zero.log", false},
      {"the random device", "/dev/urandom", false},
  };
  for (const Case& c : cases) {
    platform::File r = platform::openFile(c.Path, platform::OpenMode::Read);
    EXPECT_EQ(platform::isOpen(r), c.Opens) << c.What;
    platform::closeFile(r);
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

}  // namespace
#endif
