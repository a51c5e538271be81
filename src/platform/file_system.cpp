// The real file system: the seam's free functions, which posix.cpp or
// windows.cpp implements, whichever this build holds.
#include "platform/file_system.h"

namespace platform {

namespace {

class NativeFileSystem final : public FileSystem {
 public:
  StatResult stat(std::string_view path, FileStatus& out) override { return statPath(path, out); }
  StatResult exists(std::string_view path) override { return existsNoFollow(path); }
  bool list(std::string_view dir, NameSink sink, void* sinkCtx) override {
    return listDirRaw(dir, sink, sinkCtx);
  }
  StatResult identity(std::string_view path, FileId& id) override { return fileIdentity(path, id); }
  File open(std::string_view path) override { return openFile(path, OpenMode::Read); }
  File openById(std::string_view dir, const FileId& id, std::string* found) override {
    return platform::openById(dir, id, found);
  }
  bool sizeAndId(File f, int64_t& size, FileId& id) override { return fileSizeAndId(f, size, id); }
  bool seek(File f, int64_t offset) override { return seekFile(f, offset); }
  int64_t read(File f, char* buf, size_t len) override { return readFile(f, buf, len); }
  void close(File& f) override { closeFile(f); }
};

}  // namespace

FileSystem& nativeFileSystem() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace platform
