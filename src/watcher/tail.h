// The tail reader: complete lines appended to a file since an offset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "scan/keywords.h"
#include "scan/utf16.h"
#include "tasks/tasks.h"
#include "watcher/line_buffer.h"
#include "watcher/report.h"

// The bytes just before a file's offset, as the reader last saw them. A
// file found again by its identity is trusted only when it still holds them
// there: a system may give a deleted file's identity to a new file, and a
// file cut short in place may have grown past the offset again by the next
// look, or up to it exactly. Checked inside the read that happens anyway; a
// poll that finds nothing new reads these bytes alone.
//
// With them goes what the file's first two bytes said of its text (UTF-16
// after a byte-order mark, else bytes): decided at the first read after the
// offset was set anew (a file taken up, read from its start, cut or
// replaced), and kept while the file is read on.
constexpr size_t fingerprintMax = 64;
struct Fingerprint {
  bool Known = false;  // false after the offset was set without reading
  uint8_t Len = 0;     // the offset's bytes before it, at most fingerprintMax
  TextEncoding Enc = TextEncoding::Undecided;
  char Bytes[fingerprintMax] = {};
  // Equal when they know the same bytes (what lies past Len is not kept).
  bool operator==(const Fingerprint& o) const {
    return Known == o.Known && Len == o.Len && Enc == o.Enc && std::equal(Bytes, Bytes + Len, o.Bytes);
  }
};

enum class TailStatus {
  Read,     // the file was opened; Offset says how far it is consumed now
  Missing,  // nothing could be opened (or sized); Offset is unchanged
  Other,    // the name names another file than expected; nothing was read
  Cut,      // the file is shorter than the offset or no longer holds the
            // bytes before it (cut short in place); nothing was read
};

struct TailResult {
  int64_t Offset;
  TailStatus Status;
  // The file opened (Read, Other); the one asked for when nothing was.
  std::optional<platform::FileId> Id;
  int64_t Size = 0;        // the opened file's size (Read, Other)
  std::string Found = {};  // readMoved: the name the file was found under, if known
  // Read: matching lines at or after Offset whose records could not be
  // written (the first stopped the read's offset at its start).
  int64_t Waiting = 0;
};

// The fingerprint of offset 0.
inline Fingerprint startFingerprint() {
  Fingerprint fp;
  fp.Known = true;
  return fp;
}

// A task's reader: the file system it reads through, the task's keyword
// forms, where matching lines go, and buffers reused from one read to the
// next rather than allocated per poll or per line. No file is held open
// between calls. Each call reads the complete lines after an offset up to
// the size the file had when it was opened, reports each that holds a
// keyword (to the sink), and returns the offset after the last one: an
// incomplete last line is left for a later poll. fp is the fingerprint of
// the offset, checked and moved on with it.
//
// A line holds at most the bound (lineBound, line_buffer.h): a longer one
// is searched whole, and reported as its first part and a mark that tells
// how many bytes were left out. What was read of an incomplete last line
// (the part held, the keyword found past the bound) is kept for the file
// it was read in, by its identity, offset and fingerprint, once the line
// has carryFrom bytes (carryOverMin, line_buffer.h; a shorter one is read
// again from its start, which checks all of its bytes): the next read
// of that file from that offset reads on after it, once it has checked that
// the file still holds the last bytes read, and never reads the line again.
// It is kept in memory only (a restart reads the line once more), and is
// dropped by a poll that did not read its file (pollEnded), or when the
// file is read from elsewhere.
//
// Where the system lets a deleted file be read on through a handle (POSIX,
// deletedStayReadable), the handle a read opened is kept open until the end
// of the poll, and past it for the followed file and the files left: a
// daemon writes to its rotated log until it reopens its own, and a
// compressor may delete that log a moment later, before the next poll could
// find it by name. At most one handle per file, and no more in all than
// heldFilesMax (setHeldFilesMax: a share of the process's open-file limit).
// On Windows nothing is held open between polls: a deleted file held open
// keeps its name there, and the rotation that reuses it would fail.
//
// A matching line whose record the sink could not write stops the read's
// offset at the line's start: the matching lines after it in the read are
// only counted (takeWaiting), not reported, and the next read takes them up
// again from there, that line first. A read that stopped so keeps nothing of
// its incomplete last line, which lies past the offset it returns.
//
// A UTF-16 file is read by the same rules on its bytes: its lines end at
// the code unit U+000A, offsets stay byte offsets at code-unit boundaries
// (one taken up in the middle of a unit goes back to the unit's start, one
// at the start goes past the mark), and each complete line is converted to
// UTF-8 before it is searched and reported (the bound counts the UTF-8
// bytes). Half a unit, or a surrogate whose partner is not written yet,
// waits with the incomplete line.
class TailReader {
 public:
  TailReader(platform::FileSystem& fs, const Task& t, WatchSink& sink, size_t bound = lineBound,
             size_t carryFrom = carryOverMin);
  TailReader(const TailReader&) = delete;
  TailReader& operator=(const TailReader&) = delete;

  // Reads path from offset. expect is the file the offset was reached in
  // (none for a file just taken up): when path names another file by now,
  // nothing is read and Other tells which one it is, for the caller to
  // decide where that one is read from. When the file is shorter than the
  // offset, or no longer holds the fingerprint's bytes before it (cut short
  // and written up to the offset or past it again, or a new file given an
  // old identity), nothing is read either: Cut, and the caller reads it
  // from 0 once it has looked for where the lines before the cut went.
  TailResult readOn(const std::string& path, int64_t offset, const std::optional<platform::FileId>& expect,
                    Fingerprint& fp);
  // Reads path on from offset only if it holds the fingerprint's bytes
  // before the offset: a copy of the followed file (logrotate's
  // "copytruncate"). Missing otherwise.
  TailResult readCopy(const std::string& path, int64_t offset, Fingerprint& fp);
  // Reads on the file with identity id, renamed away from a name in dir,
  // from offset. Missing when it is not found, or when what is found is
  // shorter than the offset or does not hold the fingerprint's bytes: that
  // is not the file that was followed, and nothing of it is read. Found is
  // its name in dir, when known; with Missing, the name the listing had it
  // under though it was renamed again before it could be opened.
  TailResult readMoved(std::string_view dir, const platform::FileId& id, int64_t offset, Fingerprint& fp);
  // Reads on the file with identity id under path, if path still names it
  // (one open, no listing); Missing otherwise, or when it does not hold the
  // fingerprint's bytes.
  TailResult readAt(const std::string& path, const platform::FileId& id, int64_t offset, Fingerprint& fp);
  // Whether path holds the fingerprint's bytes just before offset: a file
  // made as a copy of what was read up to there.
  bool holds(const std::string& path, int64_t offset, const Fingerprint& fp);
  // The matching lines left waiting by the reads since the last call: the
  // sink could not record them.
  int64_t takeWaiting();
  // Reads on the file id through the handle kept open from its last read,
  // when the system keeps one (see below): a file no name or listing finds
  // any more, deleted (a compressor done with a rotated log) or moved out
  // of reach. Missing when no handle is kept for it, or what it holds is
  // shorter than the offset or not the fingerprint's bytes.
  TailResult readHeld(const platform::FileId& id, int64_t offset, Fingerprint& fp);
  // The end of a poll: what was kept of a file's incomplete line is
  // dropped unless this poll read the file, and the handles kept open are
  // closed but for the files in keep (the followed file and the files
  // left). A file read through its kept handle alone is closed too once it
  // has not grown for heldQuietPolls polls: its writer is done with it, and
  // a deleted file's room is given back.
  void pollEnded(const std::vector<platform::FileId>& keep = {});
  ~TailReader();

  // Complete lines consumed, and their bytes, since the owner last took
  // them (for the metrics).
  uint64_t LinesRead = 0;
  uint64_t BytesRead = 0;

 private:
  struct Opened {
    platform::File F;
    int64_t Size;
    platform::FileId Id;
  };
  // A handle kept open past a read (see above).
  struct Held {
    platform::FileId Id;
    platform::File F;
    int64_t Size = 0;    // at its last read
    bool Gone = false;   // read through this handle alone: no name finds it
    int QuietPolls = 0;  // polls since a read through this handle alone found it grown
  };
  std::vector<Held>::iterator heldOf(const platform::FileId& id);
  void done(Opened& o, TailStatus s);
  void close(Held& h);
  // How far lines are consumed: the offset after the last complete line,
  // the bytes before it, and how much of the file is still to be read.
  struct Cursor {
    int64_t Offset;
    Fingerprint& Fp;
    int64_t Left;
    bool Holding = false;  // a line was not recorded: the offset stays before it
    int64_t Waiting = 0;   // matching lines not recorded
  };
  enum class Before { Same, Differs, Short };
  // Where the scanner's matching lines go (tail.cpp).
  struct Reporter;
  // The line a read ended in: its text, and its bytes in the file (how
  // many, and the last of them, for the offset and the fingerprint once it
  // ends).
  struct Unfinished {
    HeldLine Text;
    int64_t Raw = 0;
    Fingerprint RawTail;
  };
  // An incomplete line kept for the next read of its file: the file's
  // identity, the line's offset and the fingerprint there.
  struct Kept {
    platform::FileId Id;
    int64_t Offset;
    Fingerprint Fp;
    Unfinished Line;
    bool Read;  // by this poll
  };

  bool open(platform::File f, Opened& out);
  TailResult readOpen(Opened o, int64_t offset, Fingerprint& fp, TailStatus mismatch);
  std::optional<Before> resume(const Opened& o, int64_t offset, const Fingerprint& fp, size_t& got);
  bool decide(const Opened& o, Fingerprint& fp, int64_t& from);
  Before checkBefore(const Opened& o, int64_t offset, Fingerprint& fp, size_t& got);
  Before checkOnly(const Opened& o, int64_t offset, const Fingerprint& fp);
  size_t consume(const char* b, const char* e, Cursor& c);
  void consumeBytes(const char* b, const char* e, Cursor& c);
  size_t consumeUtf16(const char* b, const char* e, Cursor& c);
  size_t convert(const char* b, const char* e, bool big);
  const char* complete(const char* b, const char* e, const char* limit, Cursor& c);
  void finishLine(const char* b, const char* e, Reporter& rep);
  void advance(const char* b, const char* e, const char* held, Cursor& c);
  void extend(const char* b, const char* e, const char* rawB, const char* rawE);
  void forgetLine();
  static void report(void* ctx, std::string_view line, int k);

  platform::FileSystem& Fs;
  const Task& T;
  WatchSink& Sink;
  KeywordSet Keys;
  LineLimit Limit;
  size_t CarryFrom;             // see the constructor
  std::vector<char> Block;      // the 4 KiB read buffer
  std::vector<char> Converted;  // a UTF-16 block's lines as UTF-8
  std::string Shown;            // a line within a block over the bound, as shown
  Unfinished Line;              // the line that crosses the end of the block
  // At most one per file, and only ever a line not complete when it was
  // read: a complete line left waiting is read again from its start.
  std::vector<Kept> Carried;
  int64_t Waiting = 0;  // see takeWaiting
  std::vector<Held> HeldOpen;
};

// How many polls a file read only through its kept handle is still read
// after it last grew: longer than a daemon takes to reopen its log.
constexpr int heldQuietPolls = 3;
// The most handles all tasks' readers keep open between polls; main sets
// it from the process's open-file limit.
void setHeldFilesMax(int64_t n);
