// Reading appended lines through a 4 KiB buffer. Whole runs of complete
// lines are tested where they lie in the buffer; only a line that crosses
// the end of the buffer is gathered in the pending buffer first.
#include "watcher/tail.h"

#include <cstring>

#include "platform/platform.h"
#include "watcher/last_newline.h"

namespace {

constexpr size_t blockSize = 4096;
// A pending buffer grown past this by a long line is given back after the
// poll, so a single huge line does not pin its memory for months.
constexpr size_t keepPending = size_t{64} * 1024;

struct Reporter {
  const Task* Tk;
  const TailState* St;
};

void report(void* ctx, std::string_view line, int k) {
  auto* r = static_cast<Reporter*>(ctx);
  r->St->Report(r->St->ReportCtx, *r->Tk, line, k);
}

}  // namespace

TailState makeTailState(const Task& t) {
  TailState st;
  st.Keys = makeKeywordSet(t.Keywords);
  st.Block.assign(blockSize + scanSlack, 0);
  return st;
}

TailResult tailFile(const std::string& path, int64_t lastOffset,
                    const std::optional<platform::FileId>& lastId, const Task& t, TailState& st) {
  platform::File f = platform::openFile(path, platform::OpenMode::Read);
  if (!platform::isOpen(f)) return {lastOffset, false, lastId};
  int64_t size;
  platform::FileId id;
  if (!platform::fileSizeAndId(f, size, id)) {
    // Without the size the start cannot be chosen; keep the offset and try
    // again at the next poll.
    platform::closeFile(f);
    return {lastOffset, false, lastId};
  }
  // The identity comes from the handle, so it is the file actually read even
  // when the name is being rotated meanwhile.
  bool otherFile = lastId && *lastId != id;
  int64_t offset = otherFile || size < lastOffset ? 0 : lastOffset;
  if (!platform::seekFile(f, offset)) {
    platform::closeFile(f);
    return {lastOffset, true, lastId};
  }
  Reporter rep{&t, &st};
  LineBuffer& pending = st.Pending;
  pending.Size = 0;
  char* block = st.Block.data();
  // The poll reads no further than the size the file had when it was
  // opened: lines appended meanwhile wait for the next poll, so a file that
  // grows as fast as it is read cannot hold the task in one poll.
  int64_t left = size - offset;
  while (left > 0) {
    int64_t got = platform::readFile(f, block, left < int64_t(blockSize) ? size_t(left) : blockSize);
    if (got <= 0) break;  // the end of the file, or a read error
    left -= got;
    const char* b = block;
    const char* e = block + got;
    if (pending.Size > 0) {
      const char* nl = static_cast<const char*>(std::memchr(b, '\n', size_t(e - b)));
      if (!nl) {
        appendBytes(pending, b, e);
        continue;
      }
      appendBytes(pending, b, nl + 1);
      char* line = pending.Data.get();
      std::memset(line + pending.Size, 0, scanSlack);  // the scanner may load it
      scanLines(st.Keys, line, line + pending.Size, report, &rep, line + pending.Size + scanSlack);
      offset += int64_t(pending.Size);
      pending.Size = 0;
      b = nl + 1;
    }
    if (const char* last = lastNewline(b, e)) {
      scanLines(st.Keys, b, last + 1, report, &rep, block + blockSize + scanSlack);
      offset += last + 1 - b;
      b = last + 1;
    }
    appendBytes(pending, b, e);
  }
  platform::closeFile(f);
  if (pending.Cap > keepPending) releaseBuffer(pending);
  pending.Size = 0;
  return {offset, true, id};
}
