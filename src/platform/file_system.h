// The file system as pattern expansion, the watch loop and the tail reader
// see it: the calls they make, the system's own by default, a made-up one
// in tests (src/testing/fake_fs.h). Each call means what the free function
// of platform.h it is named after means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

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
};

// The system's own; it keeps no state.
[[nodiscard]] FileSystem& nativeFileSystem();

}  // namespace platform
