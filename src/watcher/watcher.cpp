// The watch loop: poll the pattern, follow the newest match across
// rotations, read what was appended.
//
// A task follows a file, not a name. Every decision that a rotation touches
// asks which file a name names now: the followed file under a new name keeps
// its offset; a followed file renamed away is read to its end where it went
// before the task moves on; a file that appeared since the previous poll is
// read from its start, one that was there from the size it had then. Those
// lookups happen only when the followed name no longer names the followed
// file, or at a switch, so a quiet poll costs what it always did.
#include "watcher/watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "messages/messages.h"
#include "patterns/paths.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "records/alerts.h"
#include "records/history.h"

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
std::vector<Seen> statAll(platform::FileSystem& fs, std::vector<std::string>&& matches,
                          const std::vector<Seen>* previous = nullptr) {
  std::vector<Seen> now;
  now.reserve(matches.size());
  for (std::string& m : matches) {
    platform::FileStatus st;
    if (fs.stat(m, st) == platform::StatResult::Ok) {
      now.push_back({std::move(m), st});
    } else if (fs.exists(m) == platform::StatResult::Ok && previous) {
      auto p = std::find_if(previous->begin(), previous->end(), [&](const Seen& q) { return q.Path == m; });
      if (p != previous->end()) now.push_back(*p);
    }
  }
  return now;
}

// Where the status does not tell identities (Windows), the identity of
// each match is asked for apart, but only for a name that is new or whose
// size or time changed since the previous poll: an unchanged one keeps the
// identity it had. So every decision goes by identity on both systems, and
// a quiet poll asks nothing more than before, save for matches being
// written to besides the followed one (whose identity its read gives).
void identifyAll(platform::FileSystem& fs, const WatchState& w, std::vector<Seen>& now) {
  for (Seen& s : now) {
    if (s.Status.HasId || s.Status.IsDir) continue;
    if (s.Path == w.CurrentFile && w.ReadId) {
      s.Status.Id = *w.ReadId;  // checked again by the read itself
      s.Status.HasId = true;
      continue;
    }
    auto p =
        std::find_if(w.Previous.begin(), w.Previous.end(), [&](const Seen& q) { return q.Path == s.Path; });
    if (p != w.Previous.end() && p->Status.HasId && p->Status.Size == s.Status.Size &&
        p->Status.ModTime == s.Status.ModTime) {
      s.Status.Id = p->Status.Id;
      s.Status.HasId = true;
    } else if (fs.identity(s.Path, s.Status.Id) == platform::StatResult::Ok) {
      s.Status.HasId = true;
    }
  }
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

// The previous poll's entry for the file s: by identity where both have
// one, by name otherwise.
const Seen* previousOf(const WatchState& w, const Seen& s) {
  for (const Seen& p : w.Previous) {
    bool same = s.Status.HasId && p.Status.HasId ? p.Status.Id == s.Status.Id : p.Path == s.Path;
    if (same) return &p;
  }
  return nullptr;
}

// Whether s appeared since the previous complete poll. Without identities
// (Windows) a name can be new for an old file, as when numbered logs shift
// up by one: a file older than everything that poll saw did not appear
// since.
bool appeared(const WatchState& w, const Seen& s) {
  if (!w.PreviousComplete || previousOf(w, s)) return false;
  if (s.Status.HasId) return true;
  for (const Seen& p : w.Previous)
    if (p.Status.ModTime > s.Status.ModTime) return false;
  return true;
}

// Where a file the previous poll saw as p is read on from, now that it has
// size bytes: from the size it had then, or from 0 when it is shorter now.
int64_t resumeAt(const Seen& p, int64_t size) { return size < p.Status.Size ? 0 : p.Status.Size; }

// Where a file taken up is read from: 0 when it appeared since the previous
// poll, the size it had then when it was there (0 if it is shorter now), its
// size now when there is no previous poll to compare with (what the logs hold
// when the program starts is not reported).
int64_t takeUpOffset(const WatchState& w, const Seen& s) {
  if (!w.PreviousComplete) return s.Status.Size;
  if (appeared(w, s)) return 0;
  const Seen* p = previousOf(w, s);
  return p ? resumeAt(*p, s.Status.Size) : s.Status.Size;
}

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

// A compressor at work: a file with a compressed name, not the followed
// one, that appeared since the previous poll or changed its size since.
// While it is written its time is the newest of all, until the compressor
// sets it back to the rotated log's; it holds lines already read, in a
// form no line can be read from. Passed over until it is finished.
bool compressing(const WatchState& w, const Seen& s) {
  if (!w.PreviousComplete || s.Status.IsDir || s.Path == w.CurrentFile || !compressedName(s.Path))
    return false;
  const Seen* p = previousOf(w, s);
  return !p || p->Status.Size != s.Status.Size;
}

bool isFollowed(platform::FileSystem& fs, const WatchState& w, const Seen& s) {
  platform::FileId id;
  return w.ReadId && identify(fs, s, id) && id == *w.ReadId;
}

// How many identities of files followed before are kept.
constexpr size_t retiredKept = 8;

// The followed file is left for another: its identity is kept a while, and
// it is read on at the next polls, from path (where it was last read; ""
// when no name of it is known) or wherever in dir it is by then.
void retire(WatchState& w, const PollOps& ops, const std::string& path, const std::string& dir) {
  if (!w.ReadId) return;
  if (w.Retired.size() == retiredKept) w.Retired.erase(w.Retired.begin());
  w.Retired.push_back(*w.ReadId);
  if (w.Left.size() == leftKept) w.Left.erase(w.Left.begin());
  w.Left.push_back({*w.ReadId, path, dir, w.Offset, w.Fp, w.Offset, ops.NowMs(ops.Ctx)});
  assert(w.Left.size() <= leftKept);
}

// Takes the file id off the files left, if it is there: it is followed
// again, from where it was read to, with the bytes before that.
bool takeBack(WatchState& w, const platform::FileId& id, int64_t& offset, Fingerprint& fp) {
  auto f = std::find_if(w.Left.begin(), w.Left.end(), [&](const LeftFile& l) { return l.Id == id; });
  if (f == w.Left.end()) return false;
  offset = f->Offset;
  fp = f->Fp;
  w.Left.erase(f);
  return true;
}

// Reads on every file left: the lines its writer appended since the last
// read, under the task, before the followed file's. A file is dropped when
// it is followed again, is gone, no longer holds the bytes before its
// offset (cut short or another file), or has not grown for leftQuietMs.
void readLeft(const Task& t, WatchState& w, const PollOps& ops) {
  if (w.Left.empty()) return;
  int64_t nowMs = ops.NowMs(ops.Ctx);
  size_t kept = 0;
  for (size_t i = 0; i < w.Left.size(); i++) {
    LeftFile& f = w.Left[i];
    if (w.ReadId && f.Id == *w.ReadId) continue;
    TailResult r = tailLeft(*ops.Fs, f.Path, f.Dir, f.Id, f.Offset, f.Fp, t, w.Tail);
    if (r.Status != TailStatus::Read) continue;
    if (!r.Found.empty()) f.Path = joinPath(*ops.Syntax, f.Dir, r.Found);
    if (!f.Path.empty()) w.Drained.push_back(f.Path);
    f.Offset = r.Offset;
    if (r.Size > f.Size) f.GrewAtMs = nowMs;
    f.Size = r.Size;
    if (nowMs - f.GrewAtMs >= leftQuietMs) continue;
    if (kept != i) w.Left[kept] = std::move(f);
    kept++;
  }
  w.Left.resize(kept);
}

// The followed file no longer has its name: it was renamed (or deleted).
// Its lines written since the last read are read wherever it is now: the
// directory of a match with its identity, or the one it was in. Returns
// where it was found ("" when it was not, or the name is not known).
std::string drainMoved(const Task& t, WatchState& w, const PollOps& ops, const std::vector<Seen>& now) {
  std::string dir = parentDir(*ops.Syntax, w.CurrentFile);
  for (const Seen& s : now)
    if (s.Status.HasId && s.Status.Id == *w.ReadId) {
      dir = parentDir(*ops.Syntax, s.Path);
      break;
    }
  TailResult r = tailMoved(*ops.Fs, dir, *w.ReadId, w.Offset, w.Fp, t, w.Tail);
  if (r.Status != TailStatus::Read) return std::string();
  w.Offset = r.Offset;
  if (r.Found.empty()) return std::string();
  return joinPath(*ops.Syntax, dir, r.Found);
}

// How many files of the followed file's directory are tried as the copy of
// a file cut short in place, newest first: the copy is made at the cut.
constexpr size_t copyTries = 8;

// Collects the paths of a directory's entries.
void collectName(void* ctx, std::string_view name) {
  static_cast<std::vector<std::string>*>(ctx)->emplace_back(name);
}

// The files of dir (no directories) with their status, but for skip, which
// names one already looked at.
template <typename Skip>
std::vector<Seen> filesIn(const PollOps& ops, const std::string& dir, Skip skip) {
  std::vector<std::string> names;
  (void)ops.Fs->list(dir, collectName, &names);
  std::vector<Seen> out;
  for (const std::string& n : names) {
    Seen s{joinPath(*ops.Syntax, dir, n), {}};
    if (skip(s.Path)) continue;
    if (ops.Fs->stat(s.Path, s.Status) != platform::StatResult::Ok || s.Status.IsDir) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// The followed file was cut short in place (logrotate's "copytruncate"):
// the lines it held after the offset went to a copy. A file that holds the
// bytes read before the offset is that copy, and is read on from there:
// first among the matches, then among the newest files of the directory.
// Returns the copy's path, "" when none was found.
std::string drainCopy(const Task& t, WatchState& w, const PollOps& ops, const std::vector<Seen>& now) {
  if (!w.Fp.Known || w.Offset == 0) return std::string();  // nothing to know the copy by
  std::vector<Seen> cands;
  for (const Seen& s : now)
    if (s.Path != w.CurrentFile && !s.Status.IsDir && s.Status.Size >= w.Offset) cands.push_back(s);
  std::vector<Seen> more = filesIn(ops, parentDir(*ops.Syntax, w.CurrentFile), [&](const std::string& path) {
    return path == w.CurrentFile ||
           std::any_of(cands.begin(), cands.end(), [&](const Seen& c) { return c.Path == path; });
  });
  std::erase_if(more, [&](const Seen& m) { return m.Status.Size < w.Offset; });
  auto newestFirst = [](const Seen& a, const Seen& b) { return a.Status.ModTime > b.Status.ModTime; };
  std::stable_sort(cands.begin(), cands.end(), newestFirst);
  std::stable_sort(more.begin(), more.end(), newestFirst);
  if (more.size() > copyTries) more.resize(copyTries);
  cands.insert(cands.end(), more.begin(), more.end());
  for (const Seen& s : cands) {
    Fingerprint fp = w.Fp;
    if (tailCopy(*ops.Fs, s.Path, w.Offset, fp, t, w.Tail).Status == TailStatus::Read) {
      w.Drained.push_back(s.Path);
      return s.Path;
    }
  }
  return std::string();
}

// The matches that appeared since the previous poll and are not newer than
// maxTime, oldest first: neither the followed file (by name or identity),
// nor a directory, nor the alert log, nor a file this poll has read already.
std::vector<const Seen*> appearedUpTo(const WatchState& w, const PollOps& ops, const std::vector<Seen>& now,
                                      int64_t maxTime, const Seen* except) {
  std::vector<const Seen*> fresh;
  if (!w.PreviousComplete) return fresh;
  for (const Seen& s : now) {
    if (&s == except || s.Status.IsDir || s.Path == w.CurrentFile || s.Status.ModTime > maxTime ||
        compressing(w, s))
      continue;
    if (std::find(w.Drained.begin(), w.Drained.end(), s.Path) != w.Drained.end()) continue;
    if (!appeared(w, s) || isFollowed(*ops.Fs, w, s)) continue;
    fresh.push_back(&s);
  }
  if (fresh.empty()) return fresh;
  platform::FileId own;
  if (ops.Fs->identity(alertFile, own) == platform::StatResult::Ok)
    std::erase_if(fresh, [&](const Seen* s) { return isAlertLog(*ops.Fs, *s, own); });
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const Seen* a, const Seen* b) { return a->Status.ModTime < b->Status.ModTime; });
  return fresh;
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

// Files that a rotation made beside the one it moved the followed file to
// (or copied it to), under names of the same shape, written since the
// previous poll: a log rotated twice between two polls to names the pattern
// does not match. Not a file followed before, nor one read in this poll.
std::vector<Seen> rotatedBeside(const WatchState& w, const PollOps& ops, const std::string& anchor,
                                int64_t maxTime) {
  std::vector<Seen> out;
  const Seen* before = nullptr;  // the followed file as the previous poll saw it
  for (const Seen& p : w.Previous)
    if (p.Path == w.CurrentFile) before = &p;
  if (!before || anchor.empty()) return out;
  std::string family = shape(baseName(*ops.Syntax, anchor));
  for (Seen& s : filesIn(ops, parentDir(*ops.Syntax, anchor), [&](const std::string& path) {
         return path == anchor || path == w.CurrentFile || shape(baseName(*ops.Syntax, path)) != family ||
                std::find(w.Drained.begin(), w.Drained.end(), path) != w.Drained.end();
       })) {
    if (s.Status.ModTime <= before->Status.ModTime || s.Status.ModTime > maxTime) continue;
    platform::FileId id;
    if (!identify(*ops.Fs, s, id) || (w.ReadId && id == *w.ReadId)) continue;
    if (std::find(w.Retired.begin(), w.Retired.end(), id) != w.Retired.end()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// The followed name has a new file (or was cut) while files that appeared
// since the previous poll and are older than what it holds now are matches
// too, or were made by the same rotation as anchor, where the followed
// file (or its copy) was found: a log rotated twice between two polls.
// Their lines came between the followed file's and the new one's; each is
// read whole, oldest first, with no notice, as a drain: the task stays on
// its name, as polls fast enough would have.
void drainAppeared(const Task& t, WatchState& w, const PollOps& ops, const std::vector<Seen>& now,
                   const std::string& anchor) {
  int64_t maxTime = INT64_MAX;
  for (const Seen& s : now)
    if (s.Path == w.CurrentFile) maxTime = s.Status.ModTime;
  std::vector<Seen> files;
  for (const Seen* s : appearedUpTo(w, ops, now, maxTime, nullptr)) files.push_back(*s);
  for (Seen& s : rotatedBeside(w, ops, anchor, maxTime))
    if (std::none_of(files.begin(), files.end(), [&](const Seen& f) { return f.Path == s.Path; }))
      files.push_back(std::move(s));
  std::stable_sort(files.begin(), files.end(),
                   [](const Seen& a, const Seen& b) { return a.Status.ModTime < b.Status.ModTime; });
  for (const Seen& s : files) {
    Fingerprint fp = startFingerprint();
    (void)tailCopy(*ops.Fs, s.Path, 0, fp, t, w.Tail);
    w.Drained.push_back(s.Path);
  }
}

// Reads the followed name from its start: all it holds was written since.
TailResult readFromStart(const Task& t, WatchState& w, const PollOps& ops,
                         const std::optional<platform::FileId>& id) {
  w.Offset = 0;
  w.Fp = startFingerprint();
  return tailFile(*ops.Fs, w.CurrentFile, 0, id, w.Fp, t, w.Tail);
}

// Reads what was appended to the followed file. When its name names another
// file by now, the followed one is read to its end where it went, then the
// new one under the name is taken up in its place (no notice: the path is
// the same).
void readOn(const Task& t, WatchState& w, const PollOps& ops, const std::vector<Seen>& now) {
  TailResult r = tailFile(*ops.Fs, w.CurrentFile, w.Offset, w.ReadId, w.Fp, t, w.Tail);
  if (r.Status == TailStatus::Cut) {
    // Cut short in place: what it held after the offset may be in a copy;
    // then all of what it holds now was written since.
    std::string copy = drainCopy(t, w, ops, now);
    drainAppeared(t, w, ops, now, copy);
    r = readFromStart(t, w, ops, r.Id);
  }
  if (r.Status == TailStatus::Read) {
    w.Offset = r.Offset;
    w.ReadId = r.Id;
    return;
  }
  if (!w.ReadId) return;  // nothing read yet: nothing to look for
  if (r.Status == TailStatus::Missing) {
    // Still there but not readable now (held without sharing, access
    // denied): tried again at the next poll, with no search.
    platform::FileId id;
    if (ops.Fs->identity(w.CurrentFile, id) == platform::StatResult::Ok && id == *w.ReadId) return;
  }
  std::string moved = drainMoved(t, w, ops, now);
  if (r.Status != TailStatus::Other) return;
  drainAppeared(t, w, ops, now, moved);
  // A file in the followed file's place: read from its start, unless it is
  // a file that the previous poll saw under another name, or one left
  // before. Only an identity can tell that: by name, the previous poll saw
  // the file that moved away.
  int64_t offset = 0;
  Fingerprint fp;
  if (w.PreviousComplete)
    for (const Seen& p : w.Previous)
      if (p.Status.HasId && p.Status.Id == *r.Id) offset = resumeAt(p, r.Size);
  (void)takeBack(w, *r.Id, offset, fp);
  retire(w, ops, moved, parentDir(*ops.Syntax, moved.empty() ? w.CurrentFile : moved));
  w.Offset = offset;
  w.Fp = fp;
  w.ReadId = r.Id;
  TailResult again = tailFile(*ops.Fs, w.CurrentFile, w.Offset, w.ReadId, w.Fp, t, w.Tail);
  // Shorter than its size at the previous poll: read whole.
  if (again.Status == TailStatus::Cut) again = readFromStart(t, w, ops, w.ReadId);
  if (again.Status == TailStatus::Read) w.Offset = again.Offset;
}

// Takes up s: the history mark of the file being left, the notice, and
// where s is read from. A file left before is read on from where it was
// read to. One that appeared since the previous poll holding, at the
// offset of the file being left, the bytes read just before it is a copy
// of that file (logrotate's "copytruncate"): it is read on from there too.
void switchTo(WatchState& w, const PollOps& ops, const Seen& s) {
  if (!w.CurrentFile.empty()) ops.Mark(ops.Ctx, w.CurrentFile);
  ops.Notice(ops.Ctx, s.Path);
  int64_t offset = takeUpOffset(w, s);
  Fingerprint fp;
  platform::FileId id;
  bool left = identify(*ops.Fs, s, id) && takeBack(w, id, offset, fp);
  if (!left && w.ReadId && w.Offset > 0 && appeared(w, s) &&
      holdsFingerprint(*ops.Fs, s.Path, w.Offset, w.Fp)) {
    offset = w.Offset;
    fp = w.Fp;
  }
  retire(w, ops, w.CurrentFile, parentDir(*ops.Syntax, w.CurrentFile));
  // Which file this is is learnt at the first read.
  w.ReadId.reset();
  w.CurrentFile = s.Path;
  w.Offset = offset;
  w.Fp = fp;
}

// The files that appeared since the previous poll and are not newer than
// the one to take up: each is taken up and read in turn, oldest first, as
// polls fast enough would have done.
void takeUpAppeared(const Task& t, WatchState& w, const PollOps& ops, const std::vector<Seen>& now,
                    const Seen& latest) {
  for (const Seen* s : appearedUpTo(w, ops, now, latest.Status.ModTime, &latest)) {
    switchTo(w, ops, *s);
    readOn(t, w, ops, now);
    w.Drained.push_back(s->Path);
  }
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

WatchState makeWatchState(const Task& t) {
  WatchState w;
  w.Tail = makeTailState(t);
  return w;
}

void realNotice(void*, std::string_view path) { printMessage("newfile", {path}); }

void realMark(void*, std::string_view path) { markProcessed(path); }

int64_t realNowMs(void*) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool pollTask(const Task& t, WatchState& w, const PollOps& ops) {
  w.Drained.clear();
  bool complete = false;
  std::vector<Seen> now =
      statAll(*ops.Fs, expandPattern(*ops.Syntax, *ops.Fs, t.FilePattern, &complete), &w.Previous);
  identifyAll(*ops.Fs, w, now);
  // The files left first: their lines came before the followed file's.
  readLeft(t, w, ops);
  std::vector<bool> skip(now.size(), false);
  for (size_t i = 0; i < now.size(); i++) skip[i] = compressing(w, now[i]);
  int best = newestIndex(*ops.Fs, now, std::move(skip));
  if (best >= 0 && now[size_t(best)].Path != w.CurrentFile) {
    const Seen& latest = now[size_t(best)];
    if (!w.CurrentFile.empty() && isFollowed(*ops.Fs, w, latest)) {
      // The followed file under a new name: nothing of it is read again.
      ops.Mark(ops.Ctx, w.CurrentFile);
      ops.Notice(ops.Ctx, latest.Path);
      w.CurrentFile = latest.Path;
    } else {
      // Finish the file being left first: the lines written to it since the
      // last poll belong to it, and would be lost once the task moved on.
      if (!w.CurrentFile.empty()) readOn(t, w, ops, now);
      takeUpAppeared(t, w, ops, now, latest);
      switchTo(w, ops, latest);
    }
  }
  bool following = !w.CurrentFile.empty();
  if (following) readOn(t, w, ops, now);
  assert(w.Offset >= 0 && (following || w.Offset == 0));
  // Only a complete expansion tells which files are new at the next poll.
  w.PreviousComplete = complete;
  if (complete) w.Previous = std::move(now);
  else w.Previous.clear();
  return following;
}

void watchTask(const Task& t) {
  WatchState w = makeWatchState(t);
  const PollOps ops;
  for (;;) platform::sleepMs(pollTask(t, w, ops) ? pollMs : noFilePollMs);
}
