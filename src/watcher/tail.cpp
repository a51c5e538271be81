// Reading appended lines through a 4 KiB buffer. Whole runs of complete
// lines are tested where they lie in the buffer; only a line that crosses
// the end of the buffer is gathered first (up to the bound), and kept for
// the next read of its file when the read ends in it.
#include "watcher/tail.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "scan/last_newline.h"
#include "scan/line_feeds.h"

namespace {

constexpr size_t blockSize = 4096;
// A line buffer grown past this by a long line is given back after the
// read, so a single huge line does not pin its memory for months.
constexpr size_t keepPending = size_t{64} * 1024;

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

// The lines that end in the file's bytes [b, e), which begin at a code
// unit in a UTF-16 file.
int64_t lineFeedsIn(const char* b, const char* e, TextEncoding enc) {
  if (!isUtf16(enc)) return int64_t(countLineFeeds(b, e));
  const char lo = enc == TextEncoding::Utf16BE ? '\0' : '\n';
  const char hi = enc == TextEncoding::Utf16BE ? '\n' : '\0';
  int64_t n = 0;
  for (const char* p = b; e - p >= 2; p += 2) n += p[0] == lo && p[1] == hi;
  return n;
}

size_t blockFor(int64_t left) { return left < int64_t(blockSize) ? size_t(left) : blockSize; }

// In the UTF-16 bytes [b, e), just past the n-th (n > 0) code unit U+000A;
// e when there are fewer.
const char* afterLineFeeds(const char* b, const char* e, bool big, ptrdiff_t n) {
  for (const char* p = b; p + 1 < e; p += 2) {
    unsigned char hi = static_cast<unsigned char>(big ? p[0] : p[1]);
    unsigned char lo = static_cast<unsigned char>(big ? p[1] : p[0]);
    if (hi == 0 && lo == '\n' && --n == 0) return p + 2;
  }
  return e;
}

}  // namespace

// The keyword scanner calls back for each matching line through a plain
// function pointer (its hot path): this one hands the line to the sink.
// Once the sink could not record a line, the matching lines after it in
// this read are only counted: they wait with it for the next read.
struct TailReader::Reporter {
  const Task* Tk;
  WatchSink* Sink;
  size_t Bound;
  std::string* Shown;
  bool Holding;                  // a line before these was not recorded
  const char* HeldAt = nullptr;  // where the first line not recorded here begins
  int64_t Waiting = 0;           // matching lines not recorded
  // Hands the line as shown to the sink, unless an earlier line waits; at
  // is where it begins in the text scanned.
  void offer(std::string_view shown, int k, const char* at) {
    if (!Holding) {
      if (Sink->report(*Tk, shown, k)) return;
      HeldAt = at;
      Holding = true;
    }
    Waiting++;
  }
};

void TailReader::report(void* ctx, std::string_view line, int k) {
  auto* r = static_cast<Reporter*>(ctx);
  // Only a bound below the block's size lets a line within a block be
  // longer (the tests' bounds).
  if (line.size() > r->Bound && !r->Holding) {
    size_t keep = keptLength(line, r->Bound);
    r->Shown->assign(line.substr(0, keep)).append(leftOutMark(int64_t(line.size() - keep)));
    r->offer(*r->Shown, k, line.data());
    return;
  }
  r->offer(line, k, line.data());
}

// A block converted from UTF-16: every unit of it (and the three bytes
// carried before them) three bytes at most.
constexpr size_t convertedSize = (blockSize + 4) / 2 * utf8PerUnit + scanSlack;

TailReader::TailReader(platform::FileSystem& fs, const Task& t, WatchSink& sink, size_t bound,
                       size_t carryFrom)
    : Fs(fs),
      T(t),
      Sink(sink),
      Keys(makeKeywordSet(t.Keywords)),
      Limit(lineLimit(Keys, bound)),
      CarryFrom(carryFrom),
      Block(blockSize + scanSlack, 0) {}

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
    done(o, s);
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
  // Where reading goes on: after the line kept from the last read of this
  // file, or at the offset (the line read again, or first).
  size_t got = 0, check = 0;
  int64_t at = offset;
  std::optional<Before> resumed = resume(o, offset, fp, got);
  if (resumed) {
    if (*resumed == Before::Short) return give(offset, TailStatus::Read);  // try again next poll
    if (*resumed == Before::Differs) return give(offset, mismatch);
    at = offset + Line.Raw;
    check = checkLength(Line.RawTail, at);
  } else {
    std::erase_if(Carried, [&](const Kept& k) { return k.Id == o.Id; });
    // The fingerprint is the caller's only once the file is found to hold it.
    Fingerprint there = fp;
    if (!decide(o, there, from)) return give(offset, TailStatus::Read);  // try again next poll
    switch (checkBefore(o, from, there, got)) {
      case Before::Short: return give(offset, TailStatus::Read);  // try again next poll
      case Before::Differs: return give(offset, mismatch);
      case Before::Same: break;
    }
    fp = there;
    at = from;
    check = checkLength(fp, from);
  }
  // The poll reads no further than the size the file had when it was
  // opened: lines appended meanwhile wait for the next poll, so a file that
  // grows as fast as it is read cannot hold the task in one poll.
  Cursor c{from, fp, o.Size - at + int64_t(check) - int64_t(got)};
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
  BytesRead += uint64_t(c.Offset - from);
  // A read that stopped before a line not recorded ends past its offset:
  // what it read of its last line is not that offset's. A short line is
  // read again whole: kept, only its ends would be checked, and a file cut
  // inside it and written on past it with a line feed between two alike
  // ends would have two lines taken for one.
  if (Line.Raw > 0 && Line.Raw >= int64_t(CarryFrom) && !c.Holding) {
    Line.RawTail.Known = true;
    Carried.push_back({o.Id, c.Offset, fp, std::move(Line), true});
    Line = Unfinished{};
  } else if (Line.Text.held().Cap > keepPending) {
    Line = Unfinished{};
  } else {
    forgetLine();
  }
  Waiting += c.Waiting;
  TailResult r = give(c.Offset, TailStatus::Read);
  r.Waiting = c.Waiting;
  return r;
}

// Takes up the line kept from the last read of the open file, when it was
// kept for this offset and fingerprint and the file still holds both the
// fingerprint's bytes and the line's last bytes read: Same, Line is the
// line, and the block holds those last bytes and got - their number bytes
// after them. When it no longer holds the line's bytes (or is shorter),
// the line is dropped: none, to be read again. Short: try again.
std::optional<TailReader::Before> TailReader::resume(const Opened& o, int64_t offset, const Fingerprint& fp,
                                                     size_t& got) {
  auto k = std::find_if(Carried.begin(), Carried.end(),
                        [&](const Kept& c) { return c.Id == o.Id && c.Offset == offset && c.Fp == fp; });
  if (k == Carried.end()) return std::nullopt;
  int64_t end = offset + k->Line.Raw;
  if (o.Size >= end) {
    Before b = checkOnly(o, offset, fp);
    if (b == Before::Short) return b;
    if (b == Before::Differs) {  // told as a read from the offset would
      Carried.erase(k);
      return b;
    }
    Fingerprint tail = k->Line.RawTail;
    b = checkBefore(o, end, tail, got);
    if (b == Before::Short) return b;
    if (b == Before::Same) {
      Line = std::move(k->Line);
      Carried.erase(k);
      return b;
    }
  }
  // Shorter than what was read of the line, or other bytes in its place:
  // read from the offset, which decides.
  Carried.erase(k);
  return std::nullopt;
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

// Whether the open file holds the known fingerprint fp's bytes before
// offset, read alone.
TailReader::Before TailReader::checkOnly(const Opened& o, int64_t offset, const Fingerprint& fp) {
  assert(fp.Known);
  size_t check = checkLength(fp, offset);
  if (check == 0) return Before::Same;
  char buf[fingerprintMax];
  if (!Fs.seek(o.F, offset - int64_t(check)) || readAtLeast(Fs, o.F, buf, check, check) < int64_t(check))
    return Before::Short;
  return std::memcmp(buf, fp.Bytes, check) == 0 ? Before::Same : Before::Differs;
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
// where they lie, the bytes after the last line feed go on the unfinished
// line.
void TailReader::consumeBytes(const char* b, const char* e, Cursor& c) {
  if (const char* last = lastNewline(b, e)) {
    const char* held = complete(b, last + 1, Block.data() + blockSize + scanSlack, c);
    advance(b, last + 1, held, c);
    b = last + 1;
  }
  extend(b, e, b, e);
}

// Consumes the UTF-16 bytes [b, e), which begin at a code unit: the lines
// they complete are converted and scanned, the rest of the last line is
// converted onto the unfinished line. Returns how many bytes at the end
// were left for the next read (half a unit, a high surrogate).
size_t TailReader::consumeUtf16(const char* b, const char* e, Cursor& c) {
  const bool big = c.Fp.Enc == TextEncoding::Utf16BE;
  const char* end = b + 2 * completeUnits(b, size_t(e - b), big);
  size_t units = size_t(end - b) / 2;
  ptrdiff_t last = lastLineFeedUnit(b, units, big);
  if (last >= 0) {
    const char* lineEnd = b + 2 * (last + 1);
    size_t n = convert(b, lineEnd, big);
    char* text = Converted.data();
    std::memset(text + n, 0, scanSlack);  // the scanner may load it
    const char* held = complete(text, text + n, text + n + scanSlack, c);
    // A line not recorded: the offset stops at its start, after as many
    // raw line feeds as the converted lines before it hold.
    if (held) {
      ptrdiff_t before = std::count(static_cast<const char*>(text), held, '\n');
      held = before == 0 ? b : afterLineFeeds(b, lineEnd, big, before);
    }
    advance(b, lineEnd, held, c);
    b = lineEnd;
  }
  size_t n = convert(b, end, big);
  extend(Converted.data(), Converted.data() + n, b, end);
  return size_t(e - end);
}

// Converts the UTF-16 bytes [b, e) (whole code units, no pair cut) to UTF-8
// in Converted; big: big-endian units. Returns how many bytes it made.
size_t TailReader::convert(const char* b, const char* e, bool big) {
  size_t units = size_t(e - b) / 2;
  if (Converted.empty()) Converted.resize(convertedSize);
  assert(units * utf8PerUnit + scanSlack <= Converted.size());
  return units == 0 ? 0 : utf16ToUtf8(b, units, big, Converted.data());
}

// Tests the complete lines [b, e) (as UTF-8, the last ended by a line feed),
// the first of which ends the unfinished line when there is one. The
// scanner may load up to limit. Returns where the first line in them not
// recorded begins (b when it is the unfinished line), if any.
const char* TailReader::complete(const char* b, const char* e, const char* limit, Cursor& c) {
  Reporter rep{&T, &Sink, Limit.Bound, &Shown, c.Holding};
  if (Line.Raw > 0) {
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', size_t(e - b)));
    assert(nl);
    finishLine(b, nl + 1, rep);
    if (rep.HeldAt) rep.HeldAt = b;  // it began in an earlier block
    b = nl + 1;
  }
  if (b < e) scanLines(Keys, b, e, report, &rep, limit);
  c.Holding = rep.Holding;
  c.Waiting += rep.Waiting;
  return rep.HeldAt;
}

// The unfinished line ends with [b, e), its line feed last: tested whole
// when it is within the bound, else reported by what its pieces were found
// to hold, as its first part and the mark.
void TailReader::finishLine(const char* b, const char* e, Reporter& rep) {
  HeldLine& l = Line.Text;
  if (!l.over(Limit) && l.length() + (e - b - 1) <= int64_t(Limit.Bound)) {
    LineBuffer& h = l.held();
    appendBytes(h, b, e);
    char* line = h.Data.get();
    std::memset(line + h.Size, 0, scanSlack);  // the scanner may load it
    scanLines(Keys, line, line + h.Size, report, &rep, line + h.Size + scanSlack);
    return;
  }
  l.add(b, e - 1, Limit);
  int k = l.found(Limit);
  if (k < 0) return;
  if (rep.Holding) {
    rep.Waiting++;  // not shown: nothing is reported
    return;
  }
  rep.offer(l.shown(Limit), k, b);
}

// The complete lines that end with the file's bytes [b, e) are consumed:
// the offset and the fingerprint move past them, or up to held, where the
// first line not recorded begins; from a line not recorded on the offset
// stays for the rest of the read. The unfinished line is done with.
void TailReader::advance(const char* b, const char* e, const char* held, Cursor& c) {
  if (held) {
    e = held;  // the first line not recorded is in this block
  } else if (c.Holding) {
    e = b;  // it was in an earlier one
  }
  if (e > b) {
    follow(c.Fp, Line.RawTail.Bytes, Line.RawTail.Bytes + Line.RawTail.Len);
    follow(c.Fp, b, e);
    c.Offset += Line.Raw + (e - b);
    LinesRead += uint64_t(lineFeedsIn(b, e, c.Fp.Enc));
  }
  forgetLine();
}

void TailReader::forgetLine() {
  Line.Text.clear();
  Line.Raw = 0;
  Line.RawTail.Len = 0;
}

// The unfinished line goes on with the text [b, e), the file's bytes
// [rawB, rawE).
void TailReader::extend(const char* b, const char* e, const char* rawB, const char* rawE) {
  if (rawB == rawE) return;
  Line.Text.add(b, e, Limit);
  Line.Raw += rawE - rawB;
  follow(Line.RawTail, rawB, rawE);
}

int64_t TailReader::takeWaiting() {
  int64_t n = Waiting;
  Waiting = 0;
  return n;
}

void TailReader::pollEnded(const std::vector<platform::FileId>& keep) {
  std::erase_if(Carried, [](const Kept& k) { return !k.Read; });
  for (Kept& k : Carried) k.Read = false;
  std::erase_if(HeldOpen, [&](Held& h) {
    bool wanted = std::find(keep.begin(), keep.end(), h.Id) != keep.end();
    if (wanted && !(h.Gone && h.QuietPolls >= heldQuietPolls)) return false;
    close(h);
    return true;
  });
}

TailReader::~TailReader() {
  for (Held& h : HeldOpen) close(h);
}

namespace {
std::atomic<int64_t> heldFiles{0};
std::atomic<int64_t> heldFilesMax{256};
}  // namespace

void setHeldFilesMax(int64_t n) { heldFilesMax = n; }

// A read is over: the file it opened is kept open for the end of the poll
// (and maybe past it) where the system lets a deleted file be read on and
// the budget allows, in place of the handle kept from an earlier read of
// the same file; closed otherwise. Only a file found to be the one looked
// for (Read) is kept.
std::vector<TailReader::Held>::iterator TailReader::heldOf(const platform::FileId& id) {
  return std::find_if(HeldOpen.begin(), HeldOpen.end(), [&](const Held& h) { return h.Id == id; });
}

void TailReader::done(Opened& o, TailStatus s) {
  if (s != TailStatus::Read || !Fs.deletedStayReadable()) {
    Fs.close(o.F);
    return;
  }
  if (auto same = heldOf(o.Id); same != HeldOpen.end()) {
    Fs.close(same->F);
    *same = {o.Id, o.F, o.Size};
    o.F = platform::File{};
    return;
  }
  if (heldFiles.fetch_add(1) >= heldFilesMax) {
    heldFiles--;
    Fs.close(o.F);
    return;
  }
  HeldOpen.push_back({o.Id, o.F, o.Size});
  o.F = platform::File{};
}

void TailReader::close(Held& h) {
  Fs.close(h.F);
  heldFiles--;
}

TailResult TailReader::readHeld(const platform::FileId& id, int64_t offset, Fingerprint& fp) {
  auto h = heldOf(id);
  if (h == HeldOpen.end()) return {offset, TailStatus::Missing, id};
  // The handle goes back to the read, which keeps it again (done) when it
  // still holds what was read, and closes it otherwise.
  Held was = *h;
  HeldOpen.erase(h);
  heldFiles--;
  Opened o;
  if (!open(was.F, o)) return {offset, TailStatus::Missing, id};
  TailResult r = readOpen(o, offset, fp, TailStatus::Missing);
  if (r.Status != TailStatus::Read) return {offset, TailStatus::Missing, id};
  h = heldOf(id);
  if (h != HeldOpen.end()) {
    h->Gone = true;
    h->QuietPolls = was.Gone && r.Size <= was.Size ? was.QuietPolls + 1 : 0;
  }
  return r;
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
