// The real file system: the seam's free functions, which posix.cpp or
// windows.cpp implements, whichever this build holds.
#include "platform/file_system.h"

namespace platform {

const FileSystem& nativeFileSystem() {
  static const FileSystem fs{
      nullptr,
      [](void*, std::string_view path, FileStatus& out) { return statPath(path, out); },
      [](void*, std::string_view path) { return existsNoFollow(path); },
      [](void*, std::string_view dir, NameSink sink, void* sinkCtx) {
        return listDirRaw(dir, sink, sinkCtx);
      },
      [](void*, std::string_view path, FileId& id) { return fileIdentity(path, id); },
      [](void*, std::string_view path) { return openFile(path, OpenMode::Read); },
      [](void*, std::string_view dir, const FileId& id, std::string* found) {
        return openById(dir, id, found);
      },
      [](void*, File f, int64_t& size, FileId& id) { return fileSizeAndId(f, size, id); },
      [](void*, File f, int64_t offset) { return seekFile(f, offset); },
      [](void*, File f, char* buf, size_t len) { return readFile(f, buf, len); },
      [](void*, File& f) { closeFile(f); },
  };
  return fs;
}

}  // namespace platform
