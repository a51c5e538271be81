// The watch loop: poll the pattern, follow the newest match across
// rotations, read what was appended.
//
// The words used here:
// - follow: a task reads one file, the followed one (class Followed), by
//   its identity, whatever its name; it holds no file open between polls.
// - take up: begin to follow a file, at the offset one rule decides
//   (Poll::startOf).
// - read on: read the complete lines appended since the offset.
// - drain: read a file other than the followed one to its end, once, in
//   this poll (the followed file where it was moved, a copy, files a
//   rotation made in between).
// - retire, leave: stop following a file. Its identity is kept a while, and
//   it is read on at the next polls while its writer goes on (the files
//   left).
//
// What a poll found about the followed file (the newest match, and what
// the read of the followed name found) is one record, Found; one function,
// decide, tells its case from that record alone, and Poll::follow hands
// each case to its function. Each way a rotation can go, its case, and the
// function that handles it:
// - renamed to a name the pattern matches (RenamedToAMatch; a new file in
//   its place, if any, kept with the files left): Poll::renamedToAMatch;
// - renamed away, a new file made under its name (logrotate "create";
//   ReplacedInPlace): Poll::replacedInPlace, which drains the old file
//   where it went (Poll::drainMoved);
// - renamed away (or deleted), nothing made under its name yet
//   (MovedAway): read on where it went (Poll::drainMoved), at every poll
//   until a file appears under its name; when the listing had another
//   file under its name, gone by the read, that file replaced it in place
//   (ReplacedInPlace);
// - still under its name but not readable now (Unreadable): tried again at
//   the next poll;
// - a daemon that writes to its renamed log until it reopens it:
//   Poll::readLeft;
// - a compressor writing a match: Poll::compressing;
// - copied and cut short in place (logrotate "copytruncate"; CutInPlace):
//   Poll::cutInPlace, which reads on in the copy (Poll::drainCopy);
// - rotated more than once between two polls: Poll::drainAppeared;
// - another file becomes the newest match (AnotherIsNewest): the file
//   being left is read to its end first; one that this read found in its
//   place is followed already (RenamedToAMatch); otherwise (TakeUpNewest)
//   Poll::takeUpNewest takes up the files that appeared, or grew past the
//   followed file's time, in between first (Poll::takeUpAppeared);
// - a chain of renames between the poll's listing and its reads: a file
//   taken up is expected under its name (Followed::takeUp), a name gone
//   before its identity is asked is passed over (Poll::identifyAll), and
//   the files such a poll missed keep their previous entries
//   (Poll::carryMissing);
// - the first file after start-up, and every other take-up: Poll::startOf.
//
// Looking files up by identity happens only when the followed name no
// longer names the followed file, at a switch, and for the files left, so
// a quiet poll costs what it always did.
#include "watcher/watcher.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "patterns/paths.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "records/alerts.h"

namespace {

// The first of the most recent matches, passing over the skipped ones;
// -1 when none is left.
int newest(const std::vector<Seen>& now, const std::vector<bool>& skip) {
  int best = -1;
  for (size_t i = 0; i < now.size(); i++)
    if (!skip[i] && (best < 0 || now[i].Status.ModTime > now[size_t(best)].Status.ModTime)) best = int(i);
  return best;
}

bool identify(platform::FileSystem& fs, const Seen& s, platform::FileId& id) {
  if (s.Status.HasId) {
    id = s.Status.Id;
    return true;
  }
  return fs.identity(s.Path, id) == platform::StatResult::Ok;
}

// Whether s is the program's own alert log, whose identity is own. A path
// that cannot be identified is passed over too, like a match whose status
// cannot be read.
bool isAlertLog(platform::FileSystem& fs, const Seen& s, const platform::FileId& own) {
  platform::FileId id;
  return !identify(fs, s, id) || id == own;
}

// The matches with their status. A match whose status cannot be read is
// left out (it vanished since the listing), unless the previous poll saw it
// (given): then it keeps the status it had, so that a query failing once
// neither makes the task leave the file it follows nor makes the file look
// new at the next poll.
//
// A name that is gone by its status query was renamed (or deleted) after
// the listing: gone says so, when given.
std::vector<Seen> statAll(platform::FileSystem& fs, std::vector<std::string>&& matches,
                          const std::vector<Seen>* previous = nullptr, bool* gone = nullptr) {
  std::vector<Seen> now;
  now.reserve(matches.size());
  for (std::string& m : matches) {
    platform::FileStatus st;
    if (fs.stat(m, st) == platform::StatResult::Ok) {
      now.push_back({std::move(m), st});
      continue;
    }
    if (!previous) continue;
    auto p = std::find_if(previous->begin(), previous->end(), [&](const Seen& q) { return q.Path == m; });
    if (p == previous->end()) continue;
    if (fs.exists(m) == platform::StatResult::Ok) now.push_back(*p);
    else if (gone) *gone = true;
  }
  return now;
}

// The newest of now that is not the alert log, nor passed over by skip;
// -1 when there is none.
int newestIndex(platform::FileSystem& fs, const std::vector<Seen>& now, std::vector<bool> skip) {
  int best = newest(now, skip);
  if (best < 0) return best;
  // The alert log is asked for afresh at every poll: it may be created,
  // replaced or rotated at any time. Only the winner is compared with it.
  platform::FileId own;
  if (fs.identity(alertFile, own) != platform::StatResult::Ok) return best;
  while (best >= 0 && isAlertLog(fs, now[size_t(best)], own)) {
    skip[size_t(best)] = true;
    best = newest(now, skip);
  }
  return best;
}

// Where a file the previous poll saw as p is read on from, now that it has
// size bytes: from the size it had then, or from 0 when it is shorter now.
int64_t resumeAt(const Seen& p, int64_t size) { return size < p.Status.Size ? 0 : p.Status.Size; }

// Whether path ends in the extension of a compressor that logrotate and
// its like run on rotated logs.
bool compressedName(std::string_view path) {
  for (std::string_view ext : {".gz", ".bz2", ".xz", ".zst"}) {
    if (path.size() < ext.size()) continue;
    std::string_view tail = path.substr(path.size() - ext.size());
    if (std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) { return asciiLower(a) == b; }))
      return true;
  }
  return false;
}

// A name with every run of digits made one "#": the names a rotation gives
// one log (app.log.1, app.log.2; app-20261215.log, app-20261216.log) share
// it.
std::string shape(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    if (!digit) out += name[i];
    else if (i == 0 || name[i - 1] < '0' || name[i - 1] > '9') out += '#';
  }
  return out;
}

std::string_view baseName(const PathSyntax& ps, std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSep(ps, path[i - 1])) i--;
  return path.substr(i);
}

// Collects the paths of a directory's entries.
void collectName(void* ctx, std::string_view name) {
  static_cast<std::vector<std::string>*>(ctx)->emplace_back(name);
}

// How many files of the followed file's directory are tried as the copy of
// a file cut short in place, newest first: the copy is made at the cut.
constexpr size_t copyTries = 8;

// Where a file taken up is read from, and the bytes before that when they
// are known.
struct Start {
  int64_t Offset = 0;
  Fingerprint Fp;
};

// The cases a poll can find the followed file in.
enum class Case {
  NoFile,           // nothing followed, and no match
  InPlace,          // no other match is newer: the followed name is read on
  RenamedToAMatch,  // the newest match is the followed file under a new name
  AnotherIsNewest,  // another file is the newest match: the followed one is read to its end first
  TakeUpNewest,     // the newest match is taken up, the followed file (if any) read to its end
  ReadOn,           // the read found the followed file under its name
  CutInPlace,       // the read found it shorter than the offset
  Unreadable,       // the read could not open it, but the name still names it
  ReplacedInPlace,  // another file holds its name (at the read, or in the listing)
  MovedAway,        // renamed away (or deleted), no other file listed under its name
};

// What a poll has found about the followed file so far: the newest match,
// then what the read of the followed name found.
struct Found {
  bool Following = false;               // a file is followed
  const Seen* Newest = nullptr;         // the newest match, when under another name than the followed one
  bool NewestIsFollowed = false;        // Newest is the followed file, by identity
  bool LeftRead = false;                // the followed file was read to its end before leaving it for Newest
  std::optional<TailResult> Read = {};  // the read of the followed name, once it was read
  Fingerprint Fp = {};                  // Read: the bytes before its offset
  // Read found nothing: whether the followed name still names the followed
  // file (or which file it is is not known yet), and if not, another file
  // the listing had under that name.
  bool StillNamed = false;
  const Seen* Listed = nullptr;
};

// The case of what a poll found. What the read found comes first: the
// newest match was dealt with before the followed name was read.
Case decide(const Found& f) {
  if (f.Read) {
    switch (f.Read->Status) {
      case TailStatus::Read: return Case::ReadOn;
      case TailStatus::Cut: return Case::CutInPlace;
      case TailStatus::Other: return Case::ReplacedInPlace;
      case TailStatus::Missing:
        if (f.StillNamed) return Case::Unreadable;
        return f.Listed ? Case::ReplacedInPlace : Case::MovedAway;
    }
  }
  if (f.Newest) {
    if (f.NewestIsFollowed) return Case::RenamedToAMatch;
    return f.Following && !f.LeftRead ? Case::AnotherIsNewest : Case::TakeUpNewest;
  }
  return f.Following ? Case::InPlace : Case::NoFile;
}

// One poll of one task: its task, memory, reader, file system, sink and
// time, and what this poll has read apart from the followed file.
class Poll {
 public:
  Poll(const Task& t, TaskMemory& m, TailReader& r, const PollOps& ops, int64_t nowMs)
      : T(t), M(m), F(m.File), R(r), Fs(*ops.Fs), Ps(*ops.Syntax), Sink(*ops.Sink), NowMs(nowMs) {}

  bool run();

  bool Failed = false;  // a listing or the followed file's open failed
  // The followed file was renamed, replaced or left in this poll: its
  // writer may still add its last lines to it where it went.
  bool Rotated = false;

 private:
  // The cases of a rotation.
  void follow(Found f);
  Found readFollowedName();
  void readFollowed() { follow(readFollowedName()); }
  void renamedToAMatch(const Seen& latest);
  void takeUpNewest(const Seen& latest);
  void takeUpAppeared(const Seen& latest);
  void takeUp(const Seen& s);
  void cutInPlace(const TailResult& r);
  void replacedInPlace(const TailResult& r, int depth = 0);
  void readLeft();
  std::string drainMoved();
  std::string drainCopy();
  void drainAppeared(const std::string& anchor);
  void readFromStart(const std::optional<platform::FileId>& id);
  void keepTiedUnread();
  void carryMissing();

  // The one rule for where a file taken up is read from.
  Start startOf(const Seen& s, bool inPlace);

  // What the previous poll tells of a file.
  const Seen* previousOf(const Seen& s) const;
  bool appeared(const Seen& s) const;
  bool compressing(const Seen& s) const;
  bool isFollowed(const Seen& s) const;
  bool drained(const std::string& path) const;
  void identifyAll();
  template <typename Skip>
  std::vector<Seen> filesIn(const std::string& dir, Skip skip) const;
  std::vector<const Seen*> appearedUpTo(int64_t maxTime, const Seen* except, bool grown = false) const;
  std::vector<Seen> rotatedBeside(const std::string& anchor) const;

  const Task& T;
  TaskMemory& M;
  Followed& F;
  TailReader& R;
  platform::FileSystem& Fs;
  const PathSyntax& Ps;
  WatchSink& Sink;
  int64_t NowMs;
  std::vector<Seen> Now;  // the matches of this poll
  // The match under the followed name, given the followed file's identity
  // unasked ("" when none was).
  std::string AssumedFollowed;
  bool NameGone = false;             // a name was gone between the listing and its queries
  std::vector<std::string> Drained;  // the files this poll read apart from the followed one
};

bool Poll::run() {
  bool complete = false;
  Now = statAll(Fs, expandPattern(Ps, Fs, T.FilePattern, &complete), &M.Previous, &NameGone);
  Failed = !complete;
  identifyAll();
  // The files left first: their lines came before the followed file's.
  readLeft();
  std::vector<bool> skip(Now.size(), false);
  for (size_t i = 0; i < Now.size(); i++) skip[i] = compressing(Now[i]);
  int best = newestIndex(Fs, Now, std::move(skip));
  Found found{.Following = !F.none()};
  if (best >= 0 && Now[size_t(best)].Path != F.path()) {
    found.Newest = &Now[size_t(best)];
    found.NewestIsFollowed = found.Following && isFollowed(*found.Newest);
  }
  follow(found);
  bool following = !F.none();
  F.check();
  // A match given the followed file's identity without asking holds the
  // file the reads found under that name.
  if (!AssumedFollowed.empty() && F.id() && AssumedFollowed == F.path())
    for (Seen& s : Now)
      if (s.Path == AssumedFollowed) s.Status.Id = *F.id();
  keepTiedUnread();
  // Only a complete expansion tells which files are new at the next poll.
  M.PreviousComplete = complete;
  if (complete) {
    carryMissing();
    M.Previous = std::move(Now);
  } else {
    M.Previous.clear();
  }
  return following;
}

// A poll that saw a rotation's chain of renames going on (a name gone
// between the listing and its status query, or a file under another name
// than at the previous poll) may have missed a file the chain moved from a
// name not yet queried to one already queried: the previous poll's entry
// for each file missing is kept for the next poll, which would otherwise
// take it for a file that appeared since and read it again from its start.
// Kept after this poll's own entries, which a lookup by name finds first.
void Poll::carryMissing() {
  auto byId = [](const std::vector<Seen>& in, const Seen& s) {
    return std::find_if(in.begin(), in.end(), [&](const Seen& q) {
      return q.Status.HasId && s.Status.HasId && q.Status.Id == s.Status.Id;
    });
  };
  bool moved = NameGone || std::any_of(Now.begin(), Now.end(), [&](const Seen& s) {
                 auto p = byId(M.Previous, s);
                 return p != M.Previous.end() && p->Path != s.Path;
               });
  if (!moved) return;
  size_t n = Now.size();
  for (const Seen& p : M.Previous)
    if (p.Status.HasId && !p.Status.IsDir &&
        std::none_of(Now.begin(), Now.begin() + ptrdiff_t(n),
                     [&](const Seen& s) { return s.Status.HasId && s.Status.Id == p.Status.Id; }))
      Now.push_back(p);
}

// A match as recent as the followed file, to the file system's time
// granularity (a clock tick), is not the newest when its name comes later,
// however much was appended to it: what it gained since the previous poll
// is not taken as read. It keeps the size it had then (nothing, when it
// appeared since), so that the line that made it as recent is read once it
// is the newest.
void Poll::keepTiedUnread() {
  if (!M.PreviousComplete) return;
  auto followed = std::find_if(Now.begin(), Now.end(), [&](const Seen& s) { return s.Path == F.path(); });
  if (followed == Now.end()) return;
  for (Seen& s : Now) {
    if (&s == &*followed || s.Status.IsDir || s.Status.ModTime != followed->Status.ModTime) continue;
    const Seen* p = previousOf(s);
    int64_t before = p ? p->Status.Size : 0;
    if (before < s.Status.Size) s.Status.Size = before;
  }
}

// Hands each case of what the poll found to its function, until the
// followed file (if any) is read: a case found before the read leads to
// the read, whose result decides the last case.
void Poll::follow(Found f) {
  for (;;) {
    switch (decide(f)) {
      case Case::NoFile: return;
      case Case::InPlace: f = readFollowedName(); break;
      case Case::RenamedToAMatch:
        renamedToAMatch(*f.Newest);
        f = Found{.Following = true};
        break;
      case Case::AnotherIsNewest: {
        // The lines written to the file being left since the last poll
        // belong to it, and would be lost once the task moved on. That read
        // may find it replaced in place by the very file the listing had as
        // the newest (a rotation's chain of renames after the listing):
        // that one is followed already, under another name.
        readFollowed();
        const Seen* latest = f.Newest;
        f = Found{.Following = !F.none(),
                  .Newest = latest,
                  .NewestIsFollowed = isFollowed(*latest),
                  .LeftRead = true};
        break;
      }
      case Case::TakeUpNewest:
        takeUpNewest(*f.Newest);
        f = Found{.Following = true};
        break;
      case Case::ReadOn: F.readOn(f.Read->Offset, f.Fp, *f.Read->Id); return;
      case Case::CutInPlace: cutInPlace(*f.Read); return;
      case Case::Unreadable: Failed = true; return;
      case Case::ReplacedInPlace:
        assert(F.id());  // what the read of a file not known yet finds is its own
        if (f.Listed)
          replacedInPlace({F.offset(), TailStatus::Other, f.Listed->Status.Id, f.Listed->Status.Size});
        else replacedInPlace(*f.Read);
        return;
      case Case::MovedAway: (void)drainMoved(); return;
    }
  }
}

// Reads what was appended to the followed file, and tells what the read
// found.
Found Poll::readFollowedName() {
  Found f{.Following = true};
  f.Fp = F.fingerprint();
  f.Read = R.readOn(F.path(), F.offset(), F.id(), f.Fp);
  if (f.Read->Status != TailStatus::Missing) return f;
  // Still there but not readable now (held without sharing, access
  // denied): tried again at the next poll, with no search.
  platform::FileId id;
  f.StillNamed = !F.id() || (Fs.identity(F.path(), id) == platform::StatResult::Ok && id == *F.id());
  if (f.StillNamed) return f;
  // The listing had another file under its name, gone by the read (a
  // rotation's chain of renames): the followed file was replaced in place,
  // and that file holds the lines written since.
  for (const Seen& s : Now)
    if (s.Path == F.path() && s.Status.HasId && s.Status.Id != *F.id() && !F.retiredHas(s.Status.Id)) {
      f.Listed = &s;
      break;
    }
  return f;
}

// The followed file under a new name that the pattern matches: nothing of
// it is read again. A new file in its place (logrotate's "create", the
// daemon still writing the renamed log) holds the lines that come next,
// and may be renamed away in turn before it is ever the newest match: it
// is kept with the files left, read from where a new file in place is.
void Poll::renamedToAMatch(const Seen& latest) {
  Rotated = true;
  std::string was = F.path();
  Sink.mark(F.path());
  Sink.notice(latest.Path);
  F.renamed(latest.Path);
  for (Seen& s : Now) {
    if (s.Path != was || s.Status.IsDir) continue;
    // The match under the followed name was given the followed file's
    // identity unasked: it is asked for now.
    if (s.Path == AssumedFollowed) {
      AssumedFollowed.clear();
      s.Status.HasId = Fs.identity(s.Path, s.Status.Id) == platform::StatResult::Ok;
    }
    if (!s.Status.HasId || s.Status.Id == *F.id() || F.retiredHas(s.Status.Id)) continue;
    Start st = startOf(s, true);
    F.alsoLeft({s.Status.Id, s.Path, "", st.Offset, st.Fp, st.Offset, NowMs});
  }
}

// Another file is the newest match, the file being left (if any) read to
// its end: the files that appeared before it are taken up first.
void Poll::takeUpNewest(const Seen& latest) {
  takeUpAppeared(latest);
  takeUp(latest);
}

// The files that appeared since the previous poll and are not newer than
// the one to take up: each is taken up and read in turn, oldest first, as
// polls fast enough would have done.
void Poll::takeUpAppeared(const Seen& latest) {
  for (const Seen* s : appearedUpTo(latest.Status.ModTime, &latest, true)) {
    takeUp(*s);
    readFollowed();
    Drained.push_back(s->Path);
  }
}

// Takes up s: the history mark of the file being left, the notice, and
// where s is read from.
void Poll::takeUp(const Seen& s) {
  if (!F.none()) Sink.mark(F.path());
  Sink.notice(s.Path);
  Start st = startOf(s, false);
  F.takeUp(s.Path, st.Offset, st.Fp, NowMs, s.Status.HasId ? std::optional(s.Status.Id) : std::nullopt);
}

// Where a file taken up is read from: where the files left had read it to
// when it is one of them; the size it had at the previous poll when that
// poll saw it (0 when it is shorter now); 0 for a new file under the
// followed name (inPlace), all of which was written since; its size when
// there is no previous poll to compare with (what the logs hold when the
// program starts is not reported) or it is not new; and 0 when it appeared
// since the previous poll, unless it holds, at the offset of the file being
// left, the bytes read just before it: a copy of that file (logrotate's
// "copytruncate"), read on from there.
Start Poll::startOf(const Seen& s, bool inPlace) {
  Start st;
  platform::FileId id;
  if (identify(Fs, s, id) && F.takeBack(id, st.Offset, st.Fp)) return st;
  // By name, the previous poll saw the file that moved away from it.
  const Seen* p = inPlace ? nullptr : previousOf(s);
  if (inPlace)
    for (const Seen& q : M.Previous)
      if (q.Status.HasId && q.Status.Id == id) p = &q;
  if (p) return {resumeAt(*p, s.Status.Size), {}};
  if (inPlace) return st;
  if (!appeared(s)) return {s.Status.Size, {}};
  if (F.id() && F.offset() > 0 && R.holds(s.Path, F.offset(), F.fingerprint()))
    return {F.offset(), F.fingerprint()};
  return st;
}

// Cut short in place: what it held after the offset may be in a copy; then
// all of what it holds now was written since.
void Poll::cutInPlace(const TailResult& r) {
  std::string copy = drainCopy();
  drainAppeared(copy);
  readFromStart(r.Id);
}

// A file in the followed file's place under its name: the followed one is
// read to its end where it went, and left; the new one is taken up in its
// place (no notice: the path is the same).
void Poll::replacedInPlace(const TailResult& r, int depth) {
  Rotated = true;
  std::string moved = drainMoved();
  drainAppeared(moved);
  Seen here{F.path(), {}};
  here.Status.Size = r.Size;
  here.Status.HasId = true;
  here.Status.Id = *r.Id;
  Start st = startOf(here, true);
  F.replaced(*r.Id, st.Offset, st.Fp, moved, parentDir(Ps, moved.empty() ? F.path() : moved), NowMs);
  Fingerprint fp = F.fingerprint();
  TailResult again = R.readOn(F.path(), F.offset(), F.id(), fp);
  if (again.Status == TailStatus::Read) F.readOn(again.Offset, fp, *again.Id);
  // Shorter than its size at the previous poll: read whole.
  else if (again.Status == TailStatus::Cut) readFromStart(F.id());
  // Replaced once more while this poll read the file before (two rotations
  // close together, or a slow read): the file just taken up is read where
  // it went now, before a compressor can delete it. Bounded: a name
  // replaced at every look is left to the next poll.
  else if (again.Status == TailStatus::Other && depth < 2) replacedInPlace(again, depth + 1);
  // Renamed away in turn: read where it went.
  else if (again.Status == TailStatus::Missing) (void)drainMoved();
}

// Reads the followed name from its start: all it holds was written since.
void Poll::readFromStart(const std::optional<platform::FileId>& id) {
  F.cut();
  Fingerprint fp = F.fingerprint();
  TailResult r = R.readOn(F.path(), 0, id, fp);
  if (r.Status == TailStatus::Read) F.readOn(r.Offset, fp, *r.Id);
}

// Reads on every file left: the lines its writer appended since the last
// read, under the task, before the followed file's. One that is not where
// it was last read is looked for in its directory; a poll may land in the
// middle of a rotation's chain of renames, where a listing can have it
// under a name it has already left: its directory is listed again, and
// when it still cannot be read though a listing had it, it is kept as it
// is for the next poll. It is dropped only when a fresh listing does not
// have it (deleted, or compressed away), or it no longer holds what was
// read.
void Poll::readLeft() {
  F.readLeft(NowMs, [&](const LeftFile& f) -> std::optional<LeftRead> {
    std::string dir = f.Dir.empty() ? parentDir(Ps, f.Path) : f.Dir;
    LeftRead out{f.Path, f.Dir, f.Offset, f.Fp, f.Size};
    TailResult r = R.readAt(f.Path, f.Id, f.Offset, out.Fp);
    for (int listing = 0; listing < 2 && r.Status == TailStatus::Missing; listing++)
      r = R.readMoved(dir, f.Id, f.Offset, out.Fp);
    if (r.Status == TailStatus::Missing && !r.Found.empty()) {  // renamed while it was looked up
      out.Fp = f.Fp;
      return out;
    }
    // No name finds it: deleted (compressed away) or moved out of reach.
    // What its writer added since the last read is read through the handle
    // kept open, where the system keeps one; its name is not known.
    if (r.Status == TailStatus::Missing) {
      r = R.readHeld(f.Id, f.Offset, out.Fp);
      if (r.Status == TailStatus::Read) out.Path.clear();
    }
    if (r.Status != TailStatus::Read) return std::nullopt;
    if (!r.Found.empty()) {
      out.Path = joinPath(Ps, dir, r.Found);
      out.Dir = dir;
    }
    if (!out.Path.empty()) Drained.push_back(out.Path);
    out.Offset = r.Offset;
    out.Size = r.Size;
    // Lines whose records could not be written keep the file with the
    // files left, however long its writer has been quiet.
    out.Held = r.Waiting > 0;
    return out;
  });
}

// The followed file no longer has its name: it was renamed (or deleted).
// Its lines written since the last read are read wherever it is now: the
// directory of a match with its identity, or the one it was in. Returns
// where it was found ("" when it was not, or the name is not known).
std::string Poll::drainMoved() {
  std::string dir = parentDir(Ps, F.path());
  for (const Seen& s : Now)
    if (s.Path != F.path() && s.Status.HasId && s.Status.Id == *F.id()) {
      dir = parentDir(Ps, s.Path);
      break;
    }
  Fingerprint fp = F.fingerprint();
  // A listing may miss it in the middle of a chain of renames: listed again.
  TailResult r = R.readMoved(dir, *F.id(), F.offset(), fp);
  if (r.Status == TailStatus::Missing) r = R.readMoved(dir, *F.id(), F.offset(), fp);
  // Deleted as well (compressed away before this poll): read through the
  // handle kept open, where the system keeps one.
  if (r.Status == TailStatus::Missing && r.Found.empty()) {
    r = R.readHeld(*F.id(), F.offset(), fp);
    r.Found.clear();
  }
  if (r.Status != TailStatus::Read) return std::string();
  F.moved(r.Offset, fp);
  if (r.Found.empty()) return std::string();
  return joinPath(Ps, dir, r.Found);
}

// The followed file was cut short in place (logrotate's "copytruncate"):
// the lines it held after the offset went to a copy. A file that holds the
// bytes read before the offset is that copy, and is read on from there:
// first among the matches, then among the newest files of the directory.
// Returns the copy's path, "" when none was found.
std::string Poll::drainCopy() {
  int64_t offset = F.offset();
  if (!F.fingerprint().Known || offset == 0) return std::string();  // nothing to know the copy by
  std::vector<Seen> cands;
  for (const Seen& s : Now)
    if (s.Path != F.path() && !s.Status.IsDir && s.Status.Size >= offset) cands.push_back(s);
  std::vector<Seen> more = filesIn(parentDir(Ps, F.path()), [&](const std::string& path) {
    return path == F.path() ||
           std::any_of(cands.begin(), cands.end(), [&](const Seen& c) { return c.Path == path; });
  });
  std::erase_if(more, [&](const Seen& m) { return m.Status.Size < offset; });
  auto newestFirst = [](const Seen& a, const Seen& b) { return a.Status.ModTime > b.Status.ModTime; };
  std::stable_sort(cands.begin(), cands.end(), newestFirst);
  std::stable_sort(more.begin(), more.end(), newestFirst);
  if (more.size() > copyTries) more.resize(copyTries);
  cands.insert(cands.end(), more.begin(), more.end());
  for (const Seen& s : cands) {
    Fingerprint fp = F.fingerprint();
    TailResult r = R.readCopy(s.Path, offset, fp);
    if (r.Status == TailStatus::Read) {
      Drained.push_back(s.Path);
      // Lines whose records could not be written are read again from the
      // copy, kept with the files left.
      if (r.Waiting > 0 && r.Id) F.alsoLeft({*r.Id, s.Path, "", r.Offset, fp, r.Size, NowMs});
      return s.Path;
    }
  }
  return std::string();
}

// The followed name has a new file (or was cut) while files that appeared
// since the previous poll and are older than what it holds now are matches
// too, or were made by the same rotation as anchor, where the followed
// file (or its copy) was found: a log rotated twice between two polls.
// Their lines came between the followed file's and the new one's; each is
// read whole, oldest first, with no notice, as a drain: the task stays on
// its name, as polls fast enough would have.
void Poll::drainAppeared(const std::string& anchor) {
  int64_t maxTime = INT64_MAX;
  for (const Seen& s : Now)
    if (s.Path == F.path()) maxTime = s.Status.ModTime;
  std::vector<Seen> files;
  for (const Seen* s : appearedUpTo(maxTime, nullptr)) files.push_back(*s);
  for (Seen& s : rotatedBeside(anchor))
    if (std::none_of(files.begin(), files.end(), [&](const Seen& f) { return f.Path == s.Path; }))
      files.push_back(std::move(s));
  std::stable_sort(files.begin(), files.end(),
                   [](const Seen& a, const Seen& b) { return a.Status.ModTime < b.Status.ModTime; });
  for (const Seen& s : files) {
    Fingerprint fp = startFingerprint();
    TailResult r = R.readCopy(s.Path, 0, fp);
    Drained.push_back(s.Path);
    if (r.Status == TailStatus::Read && r.Id) F.alsoLeft({*r.Id, s.Path, "", r.Offset, fp, r.Size, NowMs});
  }
}

// The previous poll's entry for the file s: by identity where both have
// one, by name otherwise.
const Seen* Poll::previousOf(const Seen& s) const {
  for (const Seen& p : M.Previous) {
    bool same = s.Status.HasId && p.Status.HasId ? p.Status.Id == s.Status.Id : p.Path == s.Path;
    if (same) return &p;
  }
  return nullptr;
}

// Whether s appeared since the previous complete poll. Without identities
// (Windows) a name can be new for an old file, as when numbered logs shift
// up by one: a file older than everything that poll saw did not appear
// since.
bool Poll::appeared(const Seen& s) const {
  if (!M.PreviousComplete || previousOf(s)) return false;
  if (s.Status.HasId) return true;
  for (const Seen& p : M.Previous)
    if (p.Status.ModTime > s.Status.ModTime) return false;
  return true;
}

// A compressor at work: a file with a compressed name, not the followed
// one, that appeared since the previous poll or changed its size since.
// While it is written its time is the newest of all, until the compressor
// sets it back to the rotated log's; it holds lines already read, in a
// form no line can be read from. Passed over until it is finished.
bool Poll::compressing(const Seen& s) const {
  if (!M.PreviousComplete || s.Status.IsDir || s.Path == F.path() || !compressedName(s.Path)) return false;
  const Seen* p = previousOf(s);
  return !p || p->Status.Size != s.Status.Size;
}

bool Poll::isFollowed(const Seen& s) const {
  platform::FileId id;
  return F.id() && identify(Fs, s, id) && id == *F.id();
}

bool Poll::drained(const std::string& path) const {
  return std::find(Drained.begin(), Drained.end(), path) != Drained.end();
}

// Where the status does not tell identities (Windows), the identity of
// each match is asked for apart, but only for a name that is new or whose
// size or time changed since the previous poll: an unchanged one keeps the
// identity it had. So every decision goes by identity on both systems, and
// a quiet poll asks nothing more than before, save for matches being
// written to besides the followed one (whose identity its read gives).
void Poll::identifyAll() {
  std::vector<std::string> gone;
  for (Seen& s : Now) {
    if (s.Status.HasId || s.Status.IsDir) continue;
    if (s.Path == F.path() && F.id()) {
      // Checked by the read itself, which tells the identity kept for the
      // next poll.
      s.Status.Id = *F.id();
      s.Status.HasId = true;
      AssumedFollowed = s.Path;
      continue;
    }
    auto p =
        std::find_if(M.Previous.begin(), M.Previous.end(), [&](const Seen& q) { return q.Path == s.Path; });
    if (p != M.Previous.end() && p->Status.HasId && p->Status.Size == s.Status.Size &&
        p->Status.ModTime == s.Status.ModTime) {
      s.Status.Id = p->Status.Id;
      s.Status.HasId = true;
    } else if (platform::StatResult r = Fs.identity(s.Path, s.Status.Id); r == platform::StatResult::Ok) {
      s.Status.HasId = true;
    } else if (r == platform::StatResult::NotFound) {
      // Gone since its status was read (a chain of renames): nothing
      // tells which file the listing had under it, and what holds the name
      // by the next query is not that one. Passed over, as a name gone
      // before its status query is.
      gone.push_back(s.Path);
    }
  }
  if (gone.empty()) return;
  NameGone = true;
  std::erase_if(Now,
                [&](const Seen& s) { return std::find(gone.begin(), gone.end(), s.Path) != gone.end(); });
}

// The files of dir (no directories) with their status, but for skip, which
// names one already looked at.
template <typename Skip>
std::vector<Seen> Poll::filesIn(const std::string& dir, Skip skip) const {
  std::vector<std::string> names;
  (void)Fs.list(dir, collectName, &names);
  std::vector<Seen> out;
  for (const std::string& n : names) {
    Seen s{joinPath(Ps, dir, n), {}};
    if (skip(s.Path)) continue;
    if (Fs.stat(s.Path, s.Status) != platform::StatResult::Ok || s.Status.IsDir) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// The matches that appeared since the previous poll and are not newer than
// maxTime, oldest first: neither the followed file (by name or identity),
// nor a directory, nor the alert log, nor a compressor's file, nor a file
// this poll has read already.
std::vector<const Seen*> Poll::appearedUpTo(int64_t maxTime, const Seen* except, bool grown) const {
  std::vector<const Seen*> fresh;
  if (!M.PreviousComplete) return fresh;
  // The followed file's time at the previous poll: a match that grew since
  // to a later time was the newest for a while.
  std::optional<int64_t> followedTime;
  if (grown && F.id())
    for (const Seen& p : M.Previous)
      if (p.Status.HasId && p.Status.Id == *F.id()) followedTime = p.Status.ModTime;
  auto grewPast = [&](const Seen& s) {
    const Seen* p = previousOf(s);
    return followedTime && p && s.Status.Size > p->Status.Size && s.Status.ModTime > *followedTime;
  };
  for (const Seen& s : Now) {
    if (&s == except || s.Status.IsDir || s.Path == F.path() || s.Status.ModTime > maxTime || compressing(s))
      continue;
    if (drained(s.Path) || !(appeared(s) || grewPast(s)) || isFollowed(s)) continue;
    fresh.push_back(&s);
  }
  if (fresh.empty()) return fresh;
  platform::FileId own;
  if (Fs.identity(alertFile, own) == platform::StatResult::Ok)
    std::erase_if(fresh, [&](const Seen* s) { return isAlertLog(Fs, *s, own); });
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const Seen* a, const Seen* b) { return a->Status.ModTime < b->Status.ModTime; });
  return fresh;
}

// Files that a rotation made beside the one it moved the followed file to
// (or copied it to), under names of the same shape, written since the
// previous poll: a log rotated twice between two polls to names the pattern
// does not match. Not a file followed before, nor one read in this poll.
std::vector<Seen> Poll::rotatedBeside(const std::string& anchor) const {
  std::vector<Seen> out;
  const Seen* before = nullptr;  // the followed file as the previous poll saw it
  for (const Seen& p : M.Previous)
    if (p.Path == F.path()) before = &p;
  if (!before || anchor.empty()) return out;
  std::string family = shape(baseName(Ps, anchor));
  for (Seen& s : filesIn(parentDir(Ps, anchor), [&](const std::string& path) {
         return path == anchor || path == F.path() || shape(baseName(Ps, path)) != family || drained(path);
       })) {
    // Written since the previous poll; it may be newer than the followed
    // name's new file: a daemon that reopens late writes to the file in
    // between after the new one was made.
    if (s.Status.ModTime <= before->Status.ModTime) continue;
    platform::FileId id;
    if (!identify(Fs, s, id) || (F.id() && id == *F.id())) continue;
    if (F.retiredHas(id)) continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::string parentDir(const PathSyntax& ps, std::string_view path) {
  size_t vol = volumeLength(ps, path);
  size_t i = path.size();
  while (i > vol && !isSep(ps, path[i - 1])) i--;
  if (i == vol) return vol > 0 ? std::string(path.substr(0, vol)) : std::string(".");
  if (i - 1 == vol) return std::string(path.substr(0, i));  // the root
  return std::string(path.substr(0, i - 1));
}

std::string newestMatch(platform::FileSystem& fs, const std::vector<std::string>& matches) {
  std::vector<Seen> now = statAll(fs, std::vector<std::string>(matches));
  int best = newestIndex(fs, now, std::vector<bool>(now.size(), false));
  return best < 0 ? std::string() : now[size_t(best)].Path;
}

std::string getLatestFile(const PathSyntax& ps, platform::FileSystem& fs, std::string_view pattern) {
  return newestMatch(fs, expandPattern(ps, fs, pattern));
}

std::string getLatestFile(std::string_view pattern) {
  return getLatestFile(platform::nativeSyntax(), platform::nativeFileSystem(), pattern);
}

Watch::Watch(const Task& t, const PollOps& ops)
    : T(t), Counting(*ops.Sink, Counts), Ops(ops), Reader(*ops.Fs, t, Counting) {
  Ops.Sink = &Counting;
}

int64_t Watch::pauseMs(bool following) const {
  if (!following) return noFilePollMs;
  if (LastPollMs - RotatedAtMs < leftBusyMs) return leftPollMs;
  for (const LeftFile& f : Kept.File.left())
    if (LastPollMs - f.GrewAtMs < leftBusyMs) return leftPollMs;
  return pollMs;
}

bool Watch::poll(int64_t nowMs) {
  LastPollMs = nowMs;
  Poll p(T, Kept, Reader, Ops, nowMs);
  bool following = p.run();
  if (p.Rotated) RotatedAtMs = nowMs;
  // The handles kept open past the poll: the followed file's and the
  // files left's, whose writers may still add to them after a compressor
  // deleted them.
  KeepOpen.clear();
  if (Kept.File.id()) KeepOpen.push_back(*Kept.File.id());
  for (const LeftFile& f : Kept.File.left()) KeepOpen.push_back(f.Id);
  Reader.pollEnded(KeepOpen);
  Counting.pollEnded(T, Reader.takeWaiting());
  if (p.Failed) Counts.ReadErrors++;
  Counts.LinesRead += Reader.LinesRead;
  Counts.BytesRead += Reader.BytesRead;
  Reader.LinesRead = 0;
  Reader.BytesRead = 0;
  return following;
}

// A match is counted once its record is written: a line held for a record
// that failed is counted when it is read again.
bool Watch::CountingSink::report(const Task& t, std::string_view line, int keyword) {
  if (!To.report(t, line, keyword)) return false;
  countMatch(C, keyword);
  return true;
}

void Watch::CountingSink::notice(std::string_view path) {
  To.notice(path);
  C.FileSwitches++;
}

void Watch::CountingSink::mark(std::string_view path) { To.mark(path); }

void Watch::CountingSink::pollEnded(const Task& t, int64_t waiting) { To.pollEnded(t, waiting); }

void watchTask(const Task& t) {
  Watch w(t, PollOps{});
  for (;;) platform::sleepMs(w.pauseMs(w.poll(platform::monotonicMs())));
}

void watchTask(const Task& t, Keeper& k) {
  PollOps ops;
  Watch w(t, ops);
  if (std::optional<TaskMemory> m = k.resume()) {
    w.Kept = std::move(*m);
    if (!w.Kept.File.none()) ops.Sink->notice(w.Kept.File.path());
  }
  w.Counts = k.resumeCounts();
  for (;;) {
    bool following = w.poll(platform::monotonicMs());
    k.counted(w.Counts);
    k.polled(w.Kept, following);
    if (!k.pause(w.pauseMs(following))) return;
  }
}
