// The watch loop: poll the pattern, follow the newest match across
// rotations, read what was appended.
#include "watcher/watcher.h"

#include <algorithm>

#include "messages/messages.h"
#include "platform/platform.h"
#include "records/alerts.h"
#include "records/history.h"

namespace {

struct Candidate {
  const std::string* Path;
  int64_t ModTime;
};

// The first of the most recent candidates, or none.
std::vector<Candidate>::iterator newest(std::vector<Candidate>& cands) {
  auto best = cands.end();
  for (auto it = cands.begin(); it != cands.end(); ++it)
    if (best == cands.end() || it->ModTime > best->ModTime) best = it;
  return best;
}

// Whether path names the alert log, whose identity is own. A path that
// cannot be identified is passed over too, like a match whose status
// cannot be read.
bool isAlertLog(const FsOps& fs, const std::string& path, const platform::FileId& own) {
  platform::FileId id;
  return fs.Identity(fs.Ctx, path, id) != platform::StatResult::Ok || id == own;
}

// Reads what was appended to the followed file, and remembers how far and
// in which file.
void readOn(const Task& t, WatchState& w, const PollOps& ops) {
  TailResult r = ops.Tail(ops.Ctx, w.CurrentFile, w.Offset, w.ReadId, t, w.Tail);
  w.Offset = r.Offset;
  w.ReadId = r.Id;
}

// Takes up latest: first the lines appended to the file being left, then
// its history mark, the notice and the new offset. The offset is 0 for a
// file that appeared since the previous complete expansion, its size
// otherwise. False when latest cannot be sized: the task stays where it is.
bool switchTo(const Task& t, WatchState& w, const PollOps& ops, const std::string& latest, bool appeared) {
  // Finish the file being left first: the lines written to it since the
  // last poll belong to it, and would be lost once the task moved on. If
  // its name names another file by now, that one is read whole, by the rule
  // of every read.
  if (!w.CurrentFile.empty()) readOn(t, w, ops);
  platform::FileStatus ls;
  if (ops.Fs.Stat(ops.Fs.Ctx, latest, ls) != platform::StatResult::Ok) return false;
  if (!w.CurrentFile.empty()) ops.Mark(ops.Ctx, w.CurrentFile);
  ops.Notice(ops.Ctx, latest);
  w.Offset = appeared ? 0 : ls.Size;
  // The size came by name; which file it belongs to is learnt at the first
  // read.
  w.ReadId.reset();
  w.CurrentFile = latest;
  return true;
}

}  // namespace

std::string newestMatch(const FsOps& fs, const std::vector<std::string>& matches) {
  std::vector<Candidate> cands;
  cands.reserve(matches.size());
  for (const std::string& m : matches) {
    platform::FileStatus st;
    if (fs.Stat(fs.Ctx, m, st) != platform::StatResult::Ok) continue;  // vanished since the listing
    cands.push_back({&m, st.ModTime});
  }
  auto best = newest(cands);
  if (best == cands.end()) return std::string();
  // The alert log is asked for afresh at every poll: it may be created,
  // replaced or rotated at any time. Only the winner is compared with it.
  platform::FileId own;
  if (fs.Identity(fs.Ctx, alertFile, own) != platform::StatResult::Ok) return *best->Path;
  while (best != cands.end() && isAlertLog(fs, *best->Path, own)) {
    cands.erase(best);
    best = newest(cands);
  }
  return best == cands.end() ? std::string() : *best->Path;
}

std::string getLatestFile(const PathSyntax& ps, const FsOps& fs, std::string_view pattern) {
  return newestMatch(fs, expandPattern(ps, fs, pattern));
}

std::string getLatestFile(std::string_view pattern) {
  return getLatestFile(platform::nativeSyntax(), FsOps{}, pattern);
}

WatchState makeWatchState(const Task& t) {
  WatchState w;
  w.Tail = makeTailState(t);
  return w;
}

TailResult realTail(void*, const std::string& path, int64_t offset, const std::optional<platform::FileId>& id,
                    const Task& t, TailState& st) {
  return tailFile(path, offset, id, t, st);
}

void realNotice(void*, std::string_view path) { printMessage("newfile", {path}); }

void realMark(void*, std::string_view path) { markProcessed(path); }

bool pollTask(const Task& t, WatchState& w, const PollOps& ops) {
  bool complete = false;
  std::vector<std::string> matches = expandPattern(*ops.Syntax, ops.Fs, t.FilePattern, &complete);
  std::string latest = newestMatch(ops.Fs, matches);
  if (!latest.empty() && latest != w.CurrentFile) {
    bool appeared =
        w.PreviousComplete && std::find(w.Previous.begin(), w.Previous.end(), latest) == w.Previous.end();
    // A new file that could not be taken up now is still new at the next
    // poll: it is not remembered as seen.
    if (!switchTo(t, w, ops, latest, appeared) && appeared)
      matches.erase(std::find(matches.begin(), matches.end(), latest));
  }
  // Only a complete expansion tells which files are new at the next poll.
  w.PreviousComplete = complete;
  if (complete) w.Previous = std::move(matches);
  else w.Previous.clear();
  if (w.CurrentFile.empty()) return false;
  readOn(t, w, ops);
  return true;
}

void watchTask(const Task& t) {
  WatchState w = makeWatchState(t);
  const PollOps ops;
  for (;;) platform::sleepMs(pollTask(t, w, ops) ? 2000 : 5000);
}
