// The file system as pattern expansion, the watch loop and the tail reader
// see it: one record of the calls they make, the real one by default, a
// made-up one in tests (src/testing/fake_fs.h), which hands its own state to
// every call through Ctx. The calls mean what the free functions of
// platform.h of the same name mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

struct FileSystem {
  void* Ctx = nullptr;
  // By name: statPath, existsNoFollow, listDirRaw, fileIdentity.
  StatResult (*Stat)(void* ctx, std::string_view path, FileStatus& out);
  StatResult (*Exists)(void* ctx, std::string_view path);
  bool (*List)(void* ctx, std::string_view dir, NameSink sink, void* sinkCtx);
  StatResult (*Identity)(void* ctx, std::string_view path, FileId& id);
  // Reading: openFile in OpenMode::Read, openById, fileSizeAndId, seekFile,
  // readFile, closeFile.
  File (*Open)(void* ctx, std::string_view path);
  File (*OpenById)(void* ctx, std::string_view dir, const FileId& id, std::string* found);
  bool (*SizeAndId)(void* ctx, File f, int64_t& size, FileId& id);
  bool (*Seek)(void* ctx, File f, int64_t offset);
  int64_t (*Read)(void* ctx, File f, char* buf, size_t len);
  void (*Close)(void* ctx, File& f);
};

// The system's own.
[[nodiscard]] const FileSystem& nativeFileSystem();

}  // namespace platform
