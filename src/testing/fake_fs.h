// Test helper: a made-up file system for the tests of pattern expansion, the
// watch loop and the tail reader, handed to them as their platform::FileSystem.
//
// Names map to nodes by the exact text asked for: "logs", "./logs" and
// "logs\\sub" are different names unless a test makes them one node, so a
// test sees which texts are really asked about. A node is one file or
// directory: its names (links), and the handles open on it, share it, so a
// rename, a deletion or a write behaves as on a real system. Failures are
// set per node; every call by name is written to Asked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace fakefs {

struct Node {
  bool IsDir = false;
  int64_t ModTime = 0;
  uint64_t Id = 0;    // the file index of its identity (the volume is 1)
  std::string Bytes;  // a file's content
  // A directory's listing, in the order given, when Listed; otherwise the
  // last elements of the names under the directory's name, in byte order.
  bool Listed = false;
  std::vector<std::string> Names;
  int ListBreaks = -1;                                     // names listed before the listing fails; -1: none
  platform::StatResult Stat = platform::StatResult::Ok;    // what a status query answers
  platform::StatResult Exists = platform::StatResult::Ok;  // what an existence check answers
  bool Unreadable = false;                                 // found and queried, but cannot be opened
  // An open handle's failures.
  bool SizeFails = false;
  bool SeekFails = false;
  int ReadsLeft = -1;  // reads that succeed before every later one fails; -1: all
  size_t ReadMax = 0;  // the most one read gives; 0: what was asked
  // Writing: an open for writing refused (a permission), writes that
  // succeed before every later one fails whole (an I/O error; -1: all),
  // a rename or deletion refused (held open without sharing its deletion,
  // as on Windows).
  bool Unwritable = false;
  int WritesLeft = -1;
  bool Held = false;
  bool SyncFails = false;
};

struct FakeFs : platform::FileSystem {
  std::map<std::string, std::shared_ptr<Node>, std::less<>> Names;
  bool StatGivesId = true;         // as on POSIX; on Windows identities are asked for apart
  std::vector<std::string> Asked;  // "stat p", "exists p", "list d", "identity p", "open p", "find in d"
  // The bytes the disk still takes, over all files; -1: no limit. A write
  // that does not fit puts in what does and fails, as a full disk does.
  int64_t Room = -1;
  // Whether a deleted file can be read on through a handle kept open (as
  // on POSIX); off by default, as on Windows.
  bool DeletedStayReadable = false;

  // A directory under each name, listing names in that order.
  Node& dir(std::initializer_list<std::string> aliases, std::vector<std::string> names, int64_t mtime = 0);
  // A directory that lists the names under its own.
  Node& dir(const std::string& path);
  // A file under each name (one node), empty.
  Node& file(std::initializer_list<std::string> aliases, int64_t mtime = 0);
  // Appends data to the file at path (made when missing) and sets its time.
  Node& append(const std::string& path, std::string_view data, int64_t mtime);
  // Deletes path and makes a new file holding data under it.
  Node& replace(const std::string& path, std::string_view data, int64_t mtime);
  // The file at from renamed to to, which it replaces.
  void rename(const std::string& from, const std::string& to);
  // Another name for the file at path.
  void link(const std::string& path, const std::string& alias);
  void remove(const std::string& path) { Names.erase(path); }
  // The bytes of the file at path ("" when there is none).
  std::string bytes(const std::string& path) const;
  // A copy of from made as to (its bytes, a new identity, mtime), then from
  // cut to nothing in place (logrotate's "copytruncate").
  void copyTruncate(const std::string& from, const std::string& to, int64_t mtime);
  Node& at(const std::string& path) { return *Names.at(path); }

  platform::StatResult stat(std::string_view path, platform::FileStatus& out) override;
  platform::StatResult exists(std::string_view path) override;
  bool list(std::string_view dir, platform::NameSink sink, void* sinkCtx) override;
  platform::StatResult identity(std::string_view path, platform::FileId& id) override;
  platform::File open(std::string_view path) override;
  // Among dir's entries, as on POSIX.
  platform::File openById(std::string_view dir, const platform::FileId& id, std::string* found) override;
  bool sizeAndId(platform::File f, int64_t& size, platform::FileId& id) override;
  bool seek(platform::File f, int64_t offset) override;
  int64_t read(platform::File f, char* buf, size_t len) override;
  void close(platform::File& f) override;
  bool deletedStayReadable() const override { return DeletedStayReadable; }
  Status openWrite(std::string_view path, platform::OpenMode mode, platform::File& out) override;
  Status write(platform::File f, const std::string_view* parts, size_t count) override;
  Status sync(platform::File f) override;
  Status move(std::string_view from, std::string_view to) override;
  bool unlink(std::string_view path) override;

  // How many handles are open now.
  size_t openHandles() const;

  // Interleaving: what changes the world while a poll runs, just before the
  // call that is the at-th (from 0) counted from now. Every call counts, and
  // a lookup by identity counts its listing and its open as two, as on
  // POSIX, where a rename can fall between them. calls() tells how many
  // have been made.
  void before(int at, std::function<void()> what);
  int calls() const { return Calls; }

  struct Handle {
    std::shared_ptr<Node> N;
    int64_t Pos = 0;
  };
  std::vector<Handle> Handles;  // by handle number; closed ones hold no node
  uint64_t NextId = 1;

 private:
  void call();
  int Calls = 0;
  std::multimap<int, std::function<void()>> Hooks;  // by the call they come before
};

}  // namespace fakefs
