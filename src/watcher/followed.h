// The file a task follows, and the files it has left.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "watcher/tail.h"

// A file the task has left (renamed away at a rotation, or left for a newer
// match), still read on at every poll: a daemon goes on writing to its old
// log until it reopens it, and logrotate makes the new one before it tells
// the daemon. It is known by its identity, where it was last seen and the
// bytes before its offset; no file is held open. It is dropped once it has
// not grown for leftQuietMs, or when it is gone or no longer holds those
// bytes.
struct LeftFile {
  platform::FileId Id;
  std::string Path;  // where it was last read ("" when not known)
  std::string Dir;   // where it is looked for by identity when not there ("": Path's)
  int64_t Offset = 0;
  Fingerprint Fp;
  int64_t Size = 0;      // its size at the last read
  int64_t GrewAtMs = 0;  // when it last grew, or was left
  bool operator==(const LeftFile&) const = default;
};

// What a read of a file left found: where it is now (its name, "" when not
// known, and the directory it is looked for in), how far it is read and the
// bytes before that, and its size.
struct LeftRead {
  std::string Path;
  std::string Dir;
  int64_t Offset = 0;
  Fingerprint Fp;
  int64_t Size = 0;
  bool Held = false;  // lines of it wait for their records: kept however quiet
};

// How long a file left is read on after it last grew: longer than a daemon
// takes to reopen its log after logrotate's signal (milliseconds, seconds
// on a loaded machine).
constexpr int64_t leftQuietMs = 5000;
// How many files left are read on at once; a further one drops the oldest.
constexpr size_t leftKept = 8;
// How many identities of files followed before are kept.
constexpr size_t retiredKept = 8;

// The followed file: its name, how far it has been consumed, the bytes just
// before that, and which file it is (learnt at the first read after a take
// up). A task follows this file, not its name. This class is the only code
// that changes these; each method is one thing that can happen to the file.
class Followed {
 public:
  Followed() = default;
  // The followed file as a state file kept it; valid() tells whether that
  // makes sense.
  Followed(std::string path, int64_t offset, const Fingerprint& fp, std::optional<platform::FileId> id,
           std::vector<platform::FileId> retired, std::vector<LeftFile> left)
      : Path(std::move(path)),
        Offset(offset),
        Fp(fp),
        Id(id),
        Retired(std::move(retired)),
        Left(std::move(left)) {}

  const std::string& path() const { return Path; }
  int64_t offset() const { return Offset; }
  const Fingerprint& fingerprint() const { return Fp; }
  const std::optional<platform::FileId>& id() const { return Id; }
  bool none() const { return Path.empty(); }
  const std::vector<platform::FileId>& retired() const { return Retired; }
  const std::vector<LeftFile>& left() const { return Left; }

  // Takes up path at offset, fp being the bytes before it when they are
  // known. id is the file a listing had under path, when it told: the first
  // read expects that file there, for the name may have been given to
  // another since (a rotation's chain of renames); otherwise which file it
  // is is learnt at the first read. The file followed until now, if any, is
  // left.
  void takeUp(const std::string& path, int64_t offset, const Fingerprint& fp, int64_t nowMs,
              const std::optional<platform::FileId>& id = std::nullopt);
  // Read on to offset, fp being the bytes before it; id is the file read.
  void readOn(int64_t offset, const Fingerprint& fp, const platform::FileId& id);
  // The same file under another name: nothing of it is read again.
  void renamed(const std::string& path);
  // Renamed away (or deleted): read on to offset where it went, if found.
  void moved(int64_t offset, const Fingerprint& fp);
  // Cut short in place: all it holds now was written since.
  void cut();
  // Another file, id, in its place under the same name, read from offset:
  // the one followed until now is left, last seen under movedTo ("" when
  // not found) in dir.
  void replaced(const platform::FileId& id, int64_t offset, const Fingerprint& fp, const std::string& movedTo,
                const std::string& dir, int64_t nowMs);

  // A file read apart from the followed one (one a rotation made between
  // two polls, read whole), kept with the files left: its writer may not
  // be done with it.
  void alsoLeft(LeftFile f);
  // Whether id is a file followed before and left (kept a while).
  bool retiredHas(const platform::FileId& id) const {
    return std::find(Retired.begin(), Retired.end(), id) != Retired.end();
  }
  // Takes file id off the files left: where it was read to, and the bytes
  // before that. False when it is not there.
  bool takeBack(const platform::FileId& id, int64_t& offset, Fingerprint& fp);
  // Reads on every file left with read(file), which reads it and tells
  // what it found (a LeftRead), or nothing when it is gone or no longer
  // holds the bytes before its offset: dropped. A file that has not grown
  // for leftQuietMs is dropped too, and so is the followed one.
  template <typename Read>
  void readLeft(int64_t nowMs, Read read);

  // The invariants: the offset is never negative and the fingerprint
  // never longer than it (for the files left too), an identity implies a
  // name, the lists are bounded. check() asserts them.
  bool valid() const;
  void check() const { assert(valid()); }

  bool operator==(const Followed&) const = default;

 private:
  void leave(const std::string& path, const std::string& dir, int64_t nowMs);

  std::string Path;  // "" until the task first finds a file
  int64_t Offset = 0;
  Fingerprint Fp;
  std::optional<platform::FileId> Id;
  // The files followed before, newest last: never taken for a file that
  // appeared since the previous poll.
  std::vector<platform::FileId> Retired;
  std::vector<LeftFile> Left;  // oldest first
};

template <typename Read>
void Followed::readLeft(int64_t nowMs, Read read) {
  size_t kept = 0;
  for (size_t i = 0; i < Left.size(); i++) {
    LeftFile& f = Left[i];
    if (Id && f.Id == *Id) continue;
    std::optional<LeftRead> r = read(static_cast<const LeftFile&>(f));
    if (!r) continue;
    f.Path = std::move(r->Path);
    f.Dir = std::move(r->Dir);
    f.Offset = r->Offset;
    f.Fp = r->Fp;
    if (r->Size > f.Size || r->Held) f.GrewAtMs = nowMs;
    f.Size = r->Size;
    if (nowMs - f.GrewAtMs >= leftQuietMs) continue;
    if (kept != i) Left[kept] = std::move(f);
    kept++;
  }
  Left.resize(kept);
  check();
}
