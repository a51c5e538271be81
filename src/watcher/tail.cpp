// Reading appended lines through a 4 KiB buffer. Whole runs of complete
// lines are tested where they lie in the buffer; only a line that crosses
// the end of the buffer is gathered in the pending buffer first.
#include "watcher/tail.h"

#include <cassert>
#include <cstring>

#include "scan/last_newline.h"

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

// The fingerprint follows the offset over the bytes [b, e) just consumed.
void follow(Fingerprint& fp, const char* b, const char* e) {
  assert(b <= e && fp.Len <= fingerprintMax);
  size_t n = size_t(e - b);
  if (n >= fingerprintMax) {
    std::memcpy(fp.Bytes, e - fingerprintMax, fingerprintMax);
    fp.Len = uint8_t(fingerprintMax);
    return;
  }
  size_t keep = fp.Len < fingerprintMax - n ? fp.Len : fingerprintMax - n;
  std::memmove(fp.Bytes, fp.Bytes + fp.Len - keep, keep);
  std::memcpy(fp.Bytes + keep, b, n);
  fp.Len = uint8_t(keep + n);
}

// Reads into buf until it holds at least want bytes (at most room): a
// system may give less than was asked (a network file system, a signal).
// What it holds, or what the first read gave when that was nothing.
int64_t readAtLeast(platform::FileSystem& fs, platform::File f, char* buf, size_t want, size_t room) {
  assert(want <= room);
  size_t have = 0;
  do {
    int64_t got = fs.read(f, buf + have, room - have);
    if (got <= 0) return have > 0 ? int64_t(have) : got;
    have += size_t(got);
  } while (have < want);
  return int64_t(have);
}

// Reads the complete lines of the open file f (of the given size and
// identity) from offset up to that size, and closes it. mismatch is what a
// file that does not hold the fingerprint is: the followed file cut short
// in place (Cut), or not the file looked for (Missing).
TailResult readOpen(platform::FileSystem& fs, platform::File f, int64_t size, const platform::FileId& id,
                    int64_t offset, Fingerprint& fp, TailStatus mismatch, const Task& t, TailState& st) {
  assert(offset >= 0);
  auto give = [&](int64_t off, TailStatus s) {
    fs.close(f);
    // Never past what was there when the file was opened, never backwards.
    assert(off == offset || (s == TailStatus::Read && off > offset && off <= size));
    return TailResult{off, s, id, size};
  };
  if (size < offset) return give(offset, mismatch);
  // A file exactly as long as the offset is checked too (a read of the
  // fingerprint's bytes): cut short and written again up to that length
  // between two polls, it would pass for the followed file with nothing new
  // until it grew, and its copy might be gone by then.
  if (size == 0) return give(offset, TailStatus::Read);
  // The bytes before the offset are read with the first block: checked
  // against the fingerprint when it is known, taken as it otherwise.
  size_t check =
      fp.Known ? fp.Len : size_t(offset < int64_t(fingerprintMax) ? offset : int64_t(fingerprintMax));
  if (fp.Known && int64_t(check) > offset) check = size_t(offset);  // a fingerprint longer than the offset
  assert(check <= fingerprintMax && int64_t(check) <= offset);
  if (!fs.seek(f, offset - int64_t(check))) return give(offset, TailStatus::Read);
  Reporter rep{&t, &st};
  LineBuffer& pending = st.Pending;
  pending.Size = 0;
  char* block = st.Block.data();
  // The poll reads no further than the size the file had when it was
  // opened: lines appended meanwhile wait for the next poll, so a file that
  // grows as fast as it is read cannot hold the task in one poll.
  int64_t left = size - offset + int64_t(check);
  bool first = true;
  while (left > 0) {
    size_t room = left < int64_t(blockSize) ? size_t(left) : blockSize;
    // The first read must hold the bytes to check; any other, one byte.
    int64_t got = readAtLeast(fs, f, block, first ? check : 1, room);
    if (got <= 0) break;  // the end of the file, or a read error
    left -= got;
    const char* b = block;
    const char* e = block + got;
    if (first) {
      first = false;
      if (got < int64_t(check)) return give(offset, TailStatus::Read);  // try again next poll
      if (fp.Known && std::memcmp(fp.Bytes, block, check) != 0) return give(offset, mismatch);
      fp.Known = true;
      fp.Len = 0;
      follow(fp, b, b + check);
      b += check;
    }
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
      follow(fp, line, line + pending.Size);
      offset += int64_t(pending.Size);
      pending.Size = 0;
      b = nl + 1;
    }
    if (const char* last = lastNewline(b, e)) {
      scanLines(st.Keys, b, last + 1, report, &rep, block + blockSize + scanSlack);
      follow(fp, b, last + 1);
      offset += last + 1 - b;
      b = last + 1;
    }
    appendBytes(pending, b, e);
  }
  if (pending.Cap > keepPending) releaseBuffer(pending);
  pending.Size = 0;
  return give(offset, TailStatus::Read);
}

}  // namespace

TailState makeTailState(const Task& t) {
  TailState st;
  st.Keys = makeKeywordSet(t.Keywords);
  st.Block.assign(blockSize + scanSlack, 0);
  return st;
}

TailResult tailFile(platform::FileSystem& fs, const std::string& path, int64_t offset,
                    const std::optional<platform::FileId>& expect, Fingerprint& fp, const Task& t,
                    TailState& st) {
  platform::File f = fs.open(path);
  if (!platform::isOpen(f)) return {offset, TailStatus::Missing, expect};
  // The identity comes from the handle, so it is the file actually read
  // even when the name is being rotated meanwhile.
  int64_t size;
  platform::FileId id;
  if (!fs.sizeAndId(f, size, id)) {
    // Without the size the start cannot be chosen; keep the offset and try
    // again at the next poll.
    fs.close(f);
    return {offset, TailStatus::Missing, expect};
  }
  if (expect && id != *expect) {
    fs.close(f);
    return {offset, TailStatus::Other, id, size};
  }
  return readOpen(fs, f, size, id, offset, fp, TailStatus::Cut, t, st);
}

namespace {

// Reads on a file opened for checking (one found by identity, a copy): it
// is read only if it holds the fingerprint; Missing otherwise, or when it
// could not be opened.
TailResult readIfSame(platform::FileSystem& fs, platform::File f, int64_t offset, Fingerprint& fp,
                      const Task& t, TailState& st, const std::optional<platform::FileId>& asked) {
  int64_t size;
  platform::FileId id;
  if (platform::isOpen(f) && fs.sizeAndId(f, size, id))
    return readOpen(fs, f, size, id, offset, fp, TailStatus::Missing, t, st);
  fs.close(f);
  return {offset, TailStatus::Missing, asked};
}

}  // namespace

TailResult tailMoved(platform::FileSystem& fs, std::string_view dir, const platform::FileId& id,
                     int64_t offset, Fingerprint& fp, const Task& t, TailState& st) {
  std::string name;
  TailResult r = readIfSame(fs, fs.openById(dir, id, &name), offset, fp, t, st, id);
  if (r.Status == TailStatus::Read) r.Found = std::move(name);
  return r;
}

TailResult tailCopy(platform::FileSystem& fs, const std::string& path, int64_t offset, Fingerprint& fp,
                    const Task& t, TailState& st) {
  return readIfSame(fs, fs.open(path), offset, fp, t, st, std::nullopt);
}

TailResult tailLeft(platform::FileSystem& fs, const std::string& path, std::string_view dir,
                    const platform::FileId& id, int64_t offset, Fingerprint& fp, const Task& t,
                    TailState& st) {
  if (!path.empty()) {
    platform::File f = fs.open(path);
    int64_t size;
    platform::FileId got;
    if (platform::isOpen(f) && fs.sizeAndId(f, size, got) && got == id) {
      return readOpen(fs, f, size, got, offset, fp, TailStatus::Missing, t, st);
    }
    fs.close(f);
  }
  return tailMoved(fs, dir, id, offset, fp, t, st);
}

bool holdsFingerprint(platform::FileSystem& fs, const std::string& path, int64_t offset,
                      const Fingerprint& fp) {
  if (!fp.Known || fp.Len == 0 || int64_t(fp.Len) > offset) return false;
  platform::File f = fs.open(path);
  if (!platform::isOpen(f)) return false;
  int64_t size;
  platform::FileId id;
  char buf[fingerprintMax];
  bool same = fs.sizeAndId(f, size, id) && size >= offset && fs.seek(f, offset - fp.Len) &&
              readAtLeast(fs, f, buf, fp.Len, fp.Len) >= int64_t(fp.Len) &&
              std::memcmp(buf, fp.Bytes, fp.Len) == 0;
  fs.close(f);
  return same;
}
