// The watch loop: poll the pattern, follow the newest match across
// rotations, read what was appended.
#include "watcher/watcher.h"

#include "messages/messages.h"
#include "platform/platform.h"
#include "records/history.h"
#include "watcher/tail.h"

std::string getLatestFile(const PathSyntax& ps, const FsOps& fs, std::string_view pattern) {
  std::vector<std::string> matches = expandPattern(ps, fs, pattern);
  const std::string* best = nullptr;
  int64_t bestTime = 0;
  for (const std::string& m : matches) {
    platform::FileStatus st;
    if (fs.Stat(m, st) != platform::StatResult::Ok) continue;  // vanished since the listing
    if (!best || st.ModTime > bestTime) {
      best = &m;
      bestTime = st.ModTime;
    }
  }
  return best ? *best : std::string();
}

std::string getLatestFile(std::string_view pattern) {
  return getLatestFile(platform::nativeSyntax(), FsOps{}, pattern);
}

void watchTask(Task t) {
  TailState st = makeTailState(t);
  std::string currentFile;
  int64_t offset = 0;
  for (;;) {
    std::string latest = getLatestFile(t.FilePattern);
    if (!latest.empty() && latest != currentFile) {
      // Finish the file being left first: the lines written to it since the
      // last poll belong to it, and would be lost once the task moved on.
      if (!currentFile.empty()) offset = tailFile(currentFile, offset, t, st).Offset;
      platform::FileStatus ls;
      // A file whose size cannot be read is not taken up; the task stays
      // with what it follows and tries again at the next poll.
      if (platform::statPath(latest, ls) == platform::StatResult::Ok) {
        if (!currentFile.empty()) markProcessed(currentFile);
        printMessage("newfile", {latest});
        offset = ls.Size;
        currentFile = latest;
      }
    }
    if (!currentFile.empty()) {
      offset = tailFile(currentFile, offset, t, st).Offset;
      platform::sleepMs(2000);
    } else {
      platform::sleepMs(5000);
    }
  }
}
