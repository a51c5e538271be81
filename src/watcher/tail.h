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
#include "tasks/tasks.h"
#include "watcher/line_buffer.h"
#include "watcher/report.h"

// What a task's reader keeps between polls: its keyword forms and buffers
// that are reused rather than allocated per poll or per line. No file data
// is carried from one poll to the next.
struct TailState {
  KeywordSet Keys;
  // What is done with a matching line (the line untrimmed, the number of
  // the keyword found); tests put their own here, with ReportCtx.
  void (*Report)(void* ctx, const Task& t, std::string_view line, int keyword) = reportMatch;
  void* ReportCtx = nullptr;
  std::vector<char> Block;  // the 4 KiB read buffer
  LineBuffer Pending;       // a line that crosses the end of the block
};

TailState makeTailState(const Task& t);

// The bytes just before a file's offset, as the reader last saw them. A
// file found again by its identity is trusted only when it still holds them
// there: a system may give a deleted file's identity to a new file, and a
// file cut short in place may have grown past the offset again by the next
// look, or up to it exactly. Checked inside the read that happens anyway; a
// poll that finds nothing new reads these bytes alone.
constexpr size_t fingerprintMax = 64;
struct Fingerprint {
  bool Known = false;  // false after the offset was set without reading
  uint8_t Len = 0;     // the offset's bytes before it, at most fingerprintMax
  char Bytes[fingerprintMax] = {};
  // Equal when they know the same bytes (what lies past Len is not kept).
  bool operator==(const Fingerprint& o) const {
    return Known == o.Known && Len == o.Len && std::equal(Bytes, Bytes + Len, o.Bytes);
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
  std::string Found = {};  // tailMoved: the name the file was found under, if known
};

// Every read goes through fs: the system's file system, or a made-up one.

// Reads path from offset, reports every complete line that holds a keyword
// (console line, then alert record), and returns the offset after the last
// complete line. An incomplete last line is left for a later poll. expect
// is the file the offset was reached in (none for a file just taken up):
// when path names another file by now, nothing is read and Other tells
// which one it is, for the caller to decide where that one is read from.
// When the file is shorter than the offset, or no longer holds the
// fingerprint's bytes before it (cut short and written up to the offset or
// past it again, or a new file given an old identity), nothing is read either: Cut, and the caller reads
// it from 0 once it has looked for where the lines before the cut went.
TailResult tailFile(platform::FileSystem& fs, const std::string& path, int64_t offset,
                    const std::optional<platform::FileId>& expect, Fingerprint& fp, const Task& t,
                    TailState& st);

// Reads path on from offset only if it holds the fingerprint's bytes before
// the offset: a copy of the followed file (logrotate's "copytruncate").
// Missing otherwise.
TailResult tailCopy(platform::FileSystem& fs, const std::string& path, int64_t offset, Fingerprint& fp,
                    const Task& t, TailState& st);

// The fingerprint of offset 0.
inline Fingerprint startFingerprint() {
  Fingerprint fp;
  fp.Known = true;
  return fp;
}

// Reads on the file with identity id that was renamed away from a name in
// dir, from offset. Missing when it is not found, or when what is found is
// shorter than the offset or does not hold the fingerprint's bytes: that is
// not the file that was followed, and nothing of it is read.
TailResult tailMoved(platform::FileSystem& fs, std::string_view dir, const platform::FileId& id,
                     int64_t offset, Fingerprint& fp, const Task& t, TailState& st);

// Reads on the file with identity id, left by the task, from offset: under
// path, where it was last seen, when it is still there (one open, no
// listing), else found by its identity in dir. Missing when it is found
// nowhere, or does not hold the fingerprint's bytes. Found is its name in
// dir when it was found there.
TailResult tailLeft(platform::FileSystem& fs, const std::string& path, std::string_view dir,
                    const platform::FileId& id, int64_t offset, Fingerprint& fp, const Task& t,
                    TailState& st);

// Whether path holds the fingerprint's bytes just before offset: a file
// made as a copy of what was read up to there.
bool holdsFingerprint(platform::FileSystem& fs, const std::string& path, int64_t offset,
                      const Fingerprint& fp);
