// The real file system: the seam's free functions, which posix.cpp or
// windows.cpp implements, whichever this build holds.
#include "platform/file_system.h"

namespace platform {

namespace {

// Forwards each call and holds no data. Where a free function reports failure as false, the write
// calls turn it into a Status; lastErrorText is asked straight after the failing call, before
// another call could replace the error.
class NativeFileSystem final : public FileSystem {
 public:
  StatResult stat(std::string_view path, FileStatus& out) override { return statPath(path, out); }
  StatResult exists(std::string_view path) override { return existsNoFollow(path); }
  bool list(std::string_view dir, NameSink sink, void* sinkCtx) override {
    return listDirRaw(dir, sink, sinkCtx);
  }
  StatResult identity(std::string_view path, FileId& id) override { return fileIdentity(path, id); }
  File open(std::string_view path) override { return openFile(path, OpenMode::Read); }
  // The call must be qualified with platform::, because inside the class the plain name finds this
  // method, which would then call itself without end.
  File openById(std::string_view dir, const FileId& id, std::string* found) override {
    return platform::openById(dir, id, found);
  }
  bool sizeAndId(File f, int64_t& size, FileId& id) override { return fileSizeAndId(f, size, id); }
  bool seek(File f, int64_t offset) override { return seekFile(f, offset); }
  int64_t read(File f, char* buf, size_t len) override { return readFile(f, buf, len); }
  void close(File& f) override { closeFile(f); }
#ifdef _WIN32
  bool deletedStayReadable() const override { return false; }
#else
  bool deletedStayReadable() const override { return true; }
#endif
  // out is assigned on failure too, so a caller must go by the Status or isOpen.
  Status openWrite(std::string_view path, OpenMode mode, File& out) override {
    out = openFile(path, mode);
    return isOpen(out) ? okStatus() : failedStatus(lastErrorText());
  }
  Status write(File f, const std::string_view* parts, size_t count) override {
    return writeFileParts(f, parts, count) ? okStatus() : failedStatus(lastErrorText());
  }
  Status sync(File f) override { return syncFile(f) ? okStatus() : failedStatus(lastErrorText()); }
  Status move(std::string_view from, std::string_view to) override {
    return renameFile(from, to) ? okStatus() : failedStatus(lastErrorText());
  }
  bool unlink(std::string_view path) override { return removeFile(path); }
};

}  // namespace

// Built on the first call and shared by every caller, so the reference can be kept while the
// program runs.
FileSystem& nativeFileSystem() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace platform
