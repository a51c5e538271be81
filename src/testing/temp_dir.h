// Test helper: a fresh directory for a test's files, the working directory
// moved into one for the record files (which have fixed relative names), and
// paths as the UTF-8 text the program's functions take.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace testdir {

namespace fs = std::filesystem;

// The UTF-8 text of p, as the program names files (std::filesystem would use
// the ANSI code page on Windows).
inline std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline fs::path fromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes. Tests of one process and of
// processes run side by side (ctest runs each test as its own process) get
// different names.
struct TempDir {
  explicit TempDir(std::string_view tag = "test") {
    static std::atomic<unsigned> serial{0};
    std::random_device rd;
    Path = fs::temp_directory_path() /
           ("brantle-" + std::string(tag) + "-" + std::to_string(rd()) + "-" + std::to_string(serial++));
    fs::create_directories(Path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The UTF-8 text of a path inside the directory.
  std::string at(std::string_view name) const { return utf8(Path / fromUtf8(name)); }

  fs::path Path;
};

// A fresh directory that is the working directory while the value lives;
// the previous one is restored after. Only for code that uses fixed relative
// names: the working directory belongs to the whole process.
struct WorkDir {
  explicit WorkDir(std::string_view tag = "work") : Dir(tag), Previous(fs::current_path()) {
    fs::current_path(Dir.Path);
  }
  ~WorkDir() {
    std::error_code ec;
    fs::current_path(Previous, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  TempDir Dir;
  fs::path Previous;
};

// Writes (or appends) data to p byte for byte; false when that failed.
inline bool writeBytes(const fs::path& p, std::string_view data, bool append = false) {
  std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  return bool(out);
}

// The whole content of p; "" when it cannot be read.
inline std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testdir
