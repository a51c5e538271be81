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

// The keyword scanner calls back for each matching line through a plain
// function pointer (its hot path): this one hands the line to the sink.
struct Reporter {
  const Task* Tk;
  WatchSink* Sink;
};

void report(void* ctx, std::string_view line, int k) {
  auto* r = static_cast<Reporter*>(ctx);
  r->Sink->report(*r->Tk, line, k);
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

// How many bytes before offset are read with the first block: the
// fingerprint's when it is known (never more than the offset), else as many
// as it holds, to be taken as they are.
size_t checkLength(const Fingerprint& fp, int64_t offset) {
  int64_t n = fp.Known ? fp.Len : int64_t(fingerprintMax);
  return size_t(n < offset ? n : offset);
}

size_t blockFor(int64_t left) { return left < int64_t(blockSize) ? size_t(left) : blockSize; }

}  // namespace

TailReader::TailReader(platform::FileSystem& fs, const Task& t, WatchSink& sink)
    : Fs(fs), T(t), Sink(sink), Keys(makeKeywordSet(t.Keywords)), Block(blockSize + scanSlack, 0) {}

// The size and identity of the open file f, or false (f closed) when it is
// not open or they cannot be had.
bool TailReader::open(platform::File f, Opened& out) {
  out.F = f;
  if (platform::isOpen(f) && Fs.sizeAndId(f, out.Size, out.Id)) return true;
  Fs.close(out.F);
  return false;
}

// Reads the complete lines of the open file from offset up to the size it
// had when it was opened, and closes it. mismatch is what a file that does
// not hold the fingerprint is: the followed file cut short in place (Cut),
// or not the file looked for (Missing).
TailResult TailReader::readOpen(Opened o, int64_t offset, Fingerprint& fp, TailStatus mismatch) {
  assert(offset >= 0);
  // Where lines are read from: the offset, or in a UTF-16 file the code
  // unit there (past the mark at the start, back from half a unit).
  int64_t from = offset;
  auto give = [&](int64_t off, TailStatus s) {
    Fs.close(o.F);
    // Never past what was there when the file was opened, never back
    // from where the read started.
    assert(off == offset || (s == TailStatus::Read && off >= from && off <= o.Size));
    return TailResult{off, s, o.Id, o.Size};
  };
  if (o.Size < offset) return give(offset, mismatch);
  // A file exactly as long as the offset is checked too (a read of the
  // fingerprint's bytes): cut short and written again up to that length
  // between two polls, it would pass for the followed file with nothing new
  // until it grew, and its copy might be gone by then.
  if (o.Size == 0) return give(offset, TailStatus::Read);
  // The fingerprint is the caller's only once the file is found to hold it.
  Fingerprint at = fp;
  if (!decide(o, at, from)) return give(offset, TailStatus::Read);  // try again next poll
  size_t got = 0;
  switch (checkBefore(o, from, at, got)) {
    case Before::Short: return give(offset, TailStatus::Read);  // try again next poll
    case Before::Differs: return give(offset, mismatch);
    case Before::Same: break;
  }
  fp = at;
  // The poll reads no further than the size the file had when it was
  // opened: lines appended meanwhile wait for the next poll, so a file that
  // grows as fast as it is read cannot hold the task in one poll.
  size_t check = checkLength(fp, from);
  Cursor c{from, fp, o.Size - from + int64_t(check) - int64_t(got)};
  Pending.Size = 0;
  PendingRaw = 0;
  PendingTail.Len = 0;
  // A read may end inside a UTF-16 character: those bytes are carried to
  // the start of the block for the next read.
  size_t have = got;
  size_t carry = consume(Block.data() + check, Block.data() + have, c);
  while (c.Left > 0) {
    if (carry > 0) std::memmove(Block.data(), Block.data() + have - carry, carry);
    int64_t n = readAtLeast(Fs, o.F, Block.data() + carry, 1, blockFor(c.Left));
    if (n <= 0) break;  // the end of the file, or a read error
    c.Left -= n;
    have = carry + size_t(n);
    carry = consume(Block.data(), Block.data() + have, c);
  }
  if (Pending.Cap > keepPending) releaseBuffer(Pending);
  Pending.Size = 0;
  return give(c.Offset, TailStatus::Read);
}

// Decides, when fp does not tell it yet, how the open file's text is
// encoded, from its first two bytes; false when they cannot be read, or the
// file holds one byte that may begin a mark (the next poll asks again). In a UTF-16 file from moves to
// a code unit: past the mark when it lies at the start (the mark is then
// the bytes before it), back to the start of a unit taken up in its middle.
bool TailReader::decide(const Opened& o, Fingerprint& fp, int64_t& from) {
  if (fp.Enc == TextEncoding::Undecided) {
    unsigned char first[utf16MarkSize];
    size_t want = o.Size < int64_t(utf16MarkSize) ? size_t(o.Size) : utf16MarkSize;
    if (want == 0 || !Fs.seek(o.F, 0) ||
        readAtLeast(Fs, o.F, reinterpret_cast<char*>(first), want, want) < int64_t(want))
      return false;
    // One byte that cannot begin a mark is enough to tell.
    if (want < utf16MarkSize) {
      if (first[0] == 0xFF || first[0] == 0xFE) return false;
      first[1] = 0;
    }
    fp.Enc = encodingOf(first[0], first[1]);
    if (isUtf16(fp.Enc) && from < int64_t(utf16MarkSize)) {
      from = utf16MarkSize;
      fp.Known = true;
      fp.Len = uint8_t(utf16MarkSize);
      std::memcpy(fp.Bytes, first, utf16MarkSize);
    }
  }
  if (isUtf16(fp.Enc) && from % 2 != 0) {
    from--;
    if (fp.Len > 0) fp.Len--;  // the byte dropped was the last one known
  }
  return true;
}

// Reads the first block, from the bytes before offset on, and compares
// those with the fingerprint when it is known; then the fingerprint holds
// them. got is what the block holds.
TailReader::Before TailReader::checkBefore(const Opened& o, int64_t offset, Fingerprint& fp, size_t& got) {
  size_t check = checkLength(fp, offset);
  assert(check <= fingerprintMax && int64_t(check) <= offset);
  if (!Fs.seek(o.F, offset - int64_t(check))) return Before::Short;
  // The first read must hold the bytes to check.
  int64_t n = readAtLeast(Fs, o.F, Block.data(), check, blockFor(o.Size - offset + int64_t(check)));
  if (n < int64_t(check) || n <= 0) return Before::Short;
  if (fp.Known && std::memcmp(fp.Bytes, Block.data(), check) != 0) return Before::Differs;
  got = size_t(n);
  fp.Known = true;
  fp.Len = 0;
  follow(fp, Block.data(), Block.data() + check);
  return Before::Same;
}

static_assert(scanSlack >= 3, "the block holds the bytes carried over and a whole read");

// Consumes [b, e) of the block, as the file's text is encoded; returns how
// many bytes at its end are left for the next read (never any but in
// UTF-16).
size_t TailReader::consume(const char* b, const char* e, Cursor& c) {
  if (isUtf16(c.Fp.Enc)) return consumeUtf16(b, e, c);
  consumeBytes(b, e, c);
  return 0;
}

// Consumes the bytes [b, e) of the block: the complete lines are scanned
// where they lie, a line that crosses the block's end is gathered in the
// pending buffer, which is scanned once its line feed comes.
void TailReader::consumeBytes(const char* b, const char* e, Cursor& c) {
  if (Pending.Size > 0) {
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', size_t(e - b)));
    if (!nl) {
      appendBytes(Pending, b, e);
      return;
    }
    appendBytes(Pending, b, nl + 1);
    char* line = Pending.Data.get();
    std::memset(line + Pending.Size, 0, scanSlack);  // the scanner may load it
    scan(line, line + Pending.Size, line + Pending.Size + scanSlack);
    follow(c.Fp, line, line + Pending.Size);
    c.Offset += int64_t(Pending.Size);
    Pending.Size = 0;
    b = nl + 1;
  }
  if (const char* last = lastNewline(b, e)) {
    scan(b, last + 1, Block.data() + blockSize + scanSlack);
    follow(c.Fp, b, last + 1);
    c.Offset += last + 1 - b;
    b = last + 1;
  }
  appendBytes(Pending, b, e);
}

// Consumes the UTF-16 bytes [b, e), which begin at a code unit: the lines
// they complete are converted and scanned, the rest of the last line is
// converted into the pending buffer. Returns how many bytes at the end were
// left for the next read (half a unit, a high surrogate).
size_t TailReader::consumeUtf16(const char* b, const char* e, Cursor& c) {
  const bool big = c.Fp.Enc == TextEncoding::Utf16BE;
  const char* end = b + 2 * completeUnits(b, size_t(e - b), big);
  size_t units = size_t(end - b) / 2;
  ptrdiff_t last = lastLineFeedUnit(b, units, big);
  if (last >= 0) {
    const char* lineEnd = b + 2 * (last + 1);
    convert(b, lineEnd, big);
    char* line = Pending.Data.get();
    std::memset(line + Pending.Size, 0, scanSlack);  // the scanner may load it
    scan(line, line + Pending.Size, line + Pending.Size + scanSlack);
    follow(c.Fp, PendingTail.Bytes, PendingTail.Bytes + PendingTail.Len);
    follow(c.Fp, b, lineEnd);
    c.Offset += PendingRaw + (lineEnd - b);
    Pending.Size = 0;
    PendingRaw = 0;
    PendingTail.Len = 0;
    b = lineEnd;
  }
  convert(b, end, big);
  PendingRaw += end - b;
  follow(PendingTail, b, end);
  return size_t(e - end);
}

// Converts the UTF-16 bytes [b, e) (whole code units, no pair cut) to UTF-8
// at the end of the pending buffer; big: big-endian units.
void TailReader::convert(const char* b, const char* e, bool big) {
  size_t units = size_t(e - b) / 2;
  if (units == 0) return;
  char* out = reserveBytes(Pending, units * utf8PerUnit);
  Pending.Size += utf16ToUtf8(b, units, big, out);
}

// Reports every line of [b, e) that holds a keyword; the scanner may load
// up to limit.
void TailReader::scan(const char* b, const char* e, const char* limit) {
  Reporter rep{&T, &Sink};
  scanLines(Keys, b, e, report, &rep, limit);
}

TailResult TailReader::readOn(const std::string& path, int64_t offset,
                              const std::optional<platform::FileId>& expect, Fingerprint& fp) {
  Opened o;
  // The identity comes from the handle, so it is the file actually read
  // even when the name is being rotated meanwhile. Without the size the
  // start cannot be chosen: the offset is kept for the next poll.
  if (!open(Fs.open(path), o)) return {offset, TailStatus::Missing, expect};
  if (expect && o.Id != *expect) {
    Fs.close(o.F);
    return {offset, TailStatus::Other, o.Id, o.Size};
  }
  return readOpen(o, offset, fp, TailStatus::Cut);
}

TailResult TailReader::readCopy(const std::string& path, int64_t offset, Fingerprint& fp) {
  Opened o;
  if (!open(Fs.open(path), o)) return {offset, TailStatus::Missing, std::nullopt};
  return readOpen(o, offset, fp, TailStatus::Missing);
}

TailResult TailReader::readMoved(std::string_view dir, const platform::FileId& id, int64_t offset,
                                 Fingerprint& fp) {
  std::string name;
  Opened o;
  if (!open(Fs.openById(dir, id, &name), o)) return {offset, TailStatus::Missing, id, 0, std::move(name)};
  TailResult r = readOpen(o, offset, fp, TailStatus::Missing);
  if (r.Status == TailStatus::Read) r.Found = std::move(name);
  return r;
}

TailResult TailReader::readAt(const std::string& path, const platform::FileId& id, int64_t offset,
                              Fingerprint& fp) {
  Opened o;
  if (path.empty() || !open(Fs.open(path), o)) return {offset, TailStatus::Missing, id};
  if (o.Id != id) {
    Fs.close(o.F);
    return {offset, TailStatus::Missing, id};
  }
  return readOpen(o, offset, fp, TailStatus::Missing);
}

bool TailReader::holds(const std::string& path, int64_t offset, const Fingerprint& fp) {
  if (!fp.Known || fp.Len == 0 || int64_t(fp.Len) > offset) return false;
  Opened o;
  if (!open(Fs.open(path), o)) return false;
  char buf[fingerprintMax];
  bool same = o.Size >= offset && Fs.seek(o.F, offset - fp.Len) &&
              readAtLeast(Fs, o.F, buf, fp.Len, fp.Len) >= int64_t(fp.Len) &&
              std::memcmp(buf, fp.Bytes, fp.Len) == 0;
  Fs.close(o.F);
  return same;
}
