// The file system as pattern expansion, the watch loop, the tail reader and
// the program's own files (alerts.log, history.dat, state.dat) see it: the
// calls they make, the system's own by default, a made-up one in tests
// (src/testing/fake_fs.h). Each call means what the free function of
// platform.h it is named after means; the writes say why they failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/status.h"

namespace platform {

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
  virtual ~FileSystem() = default;

  // By name: statPath, existsNoFollow, listDirRaw, fileIdentity.
  virtual StatResult stat(std::string_view path, FileStatus& out) = 0;
  virtual StatResult exists(std::string_view path) = 0;
  virtual bool list(std::string_view dir, NameSink sink, void* sinkCtx) = 0;
  virtual StatResult identity(std::string_view path, FileId& id) = 0;
  // Reading: openFile in OpenMode::Read, openById, fileSizeAndId, seekFile,
  // readFile, closeFile.
  virtual File open(std::string_view path) = 0;
  virtual File openById(std::string_view dir, const FileId& id, std::string* found) = 0;
  virtual bool sizeAndId(File f, int64_t& size, FileId& id) = 0;
  virtual bool seek(File f, int64_t offset) = 0;
  virtual int64_t read(File f, char* buf, size_t len) = 0;
  virtual void close(File& f) = 0;
  // Whether a file held open can still be read once it is deleted, and
  // holding it open neither stops its deletion nor keeps its name from
  // being used again (POSIX). On Windows a deleted file held open keeps its
  // name until it is closed, so a rotation that reuses the name would fail.
  virtual bool deletedStayReadable() const = 0;
  // Writing: openFile in OpenMode::Append or Truncate, writeFileParts,
  // syncFile, renameFile (move), removeFile (unlink). A write that fails may have put part
  // of its bytes in the file (a full disk takes what fits).
  virtual Status openWrite(std::string_view path, OpenMode mode, File& out) = 0;
  virtual Status write(File f, const std::string_view* parts, size_t count) = 0;
  virtual Status sync(File f) = 0;
  virtual Status move(std::string_view from, std::string_view to) = 0;
  virtual bool unlink(std::string_view path) = 0;
};

// A file open for writing through fs, closed when it goes out of scope, so
// no path of a writer can leave it open.
class WriteHandle {
 public:
  explicit WriteHandle(FileSystem& fs) : Fs(fs) {}
  WriteHandle(const WriteHandle&) = delete;
  WriteHandle& operator=(const WriteHandle&) = delete;
  ~WriteHandle() { Fs.close(F); }

  Status open(std::string_view path, OpenMode mode) {
    Fs.close(F);
    return Fs.openWrite(path, mode, F);
  }
  Status write(const std::string_view* parts, size_t count) { return Fs.write(F, parts, count); }
  Status write(std::string_view data) { return Fs.write(F, &data, 1); }
  Status sync() { return Fs.sync(F); }
  // The size the open file has now; -1 when it cannot be told.
  int64_t size() {
    int64_t n = 0;
    FileId id;
    return Fs.sizeAndId(F, n, id) ? n : -1;
  }

 private:
  FileSystem& Fs;
  File F;
};

// The system's own; it keeps no state.
[[nodiscard]] FileSystem& nativeFileSystem();

}  // namespace platform
