#include "workers/keeper.h"

#include <algorithm>
#include <chrono>

#include "platform/platform.h"

StateKeeper::StateKeeper(const std::vector<Task>& tasks, std::string path)
    : Path(std::move(path)),
      Saved(tasks.size()),
      Resume(tasks.size()),
      Counted(tasks.size()),
      CountedPollMs(tasks.size(), 0) {
  for (size_t i = 0; i < tasks.size(); i++) {
    Saved[i].Name = tasks[i].Name;
    Saved[i].Pattern = tasks[i].FilePattern;
    Keywords.push_back(tasks[i].Keywords);
  }
}

namespace {

// The whole file, or false when it cannot be read.
bool readAll(const std::string& path, std::string& out, bool& missing) {
  platform::FileStatus st;
  missing = platform::statPath(path, st) == platform::StatResult::NotFound;
  platform::File f = platform::openFile(path, platform::OpenMode::Read);
  if (!platform::isOpen(f)) return false;
  char buf[4096];
  int64_t n;
  while ((n = platform::readFile(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  platform::closeFile(f);
  return n == 0;
}

}  // namespace

StateLoad StateKeeper::load(int64_t nowMs) {
  std::string text;
  bool missing = false;
  std::vector<SavedTask> found;
  if (!readAll(Path, text, missing)) return missing ? StateLoad::Missing : StateLoad::Refused;
  if (!parseState(text, nowMs, found)) return StateLoad::Refused;
  std::lock_guard<std::mutex> lock(Mu);
  std::vector<bool> used(found.size(), false);
  for (size_t i = 0; i < Saved.size(); i++) {
    for (size_t j = 0; j < found.size(); j++) {
      if (used[j] || found[j].Name != Saved[i].Name || found[j].Pattern != Saved[i].Pattern) continue;
      used[j] = true;
      Saved[i] = found[j];
      Resume[i] = found[j].Kept;
      break;
    }
  }
  return StateLoad::Resumed;
}

std::optional<TaskMemory> StateKeeper::resume(size_t i) {
  std::lock_guard<std::mutex> lock(Mu);
  std::optional<TaskMemory> m = std::move(Resume[i]);
  Resume[i].reset();
  return m;
}

void StateKeeper::polled(size_t i, const TaskMemory& m, int64_t wall) {
  std::lock_guard<std::mutex> lock(Mu);
  // A poll that read nothing and saw no change writes nothing.
  if (Saved[i].Kept == m) return;
  Saved[i].Kept = m;
  Saved[i].PolledAtMs = wall;
  (void)writeLocked();
}

TaskCounts StateKeeper::counts(size_t i) {
  std::lock_guard<std::mutex> lock(Mu);
  return countsFor(Saved[i].Counts, Keywords[i]);
}

int64_t StateKeeper::lastPollMs(size_t i) {
  std::lock_guard<std::mutex> lock(Mu);
  return Saved[i].Counts.LastPollMs;
}

void StateKeeper::counted(size_t i, const TaskCounts& c, int64_t lastPoll) {
  std::lock_guard<std::mutex> lock(Mu);
  if (Counted[i] == c && CountedPollMs[i] == lastPoll) return;
  Counted[i] = c;
  CountedPollMs[i] = lastPoll;
  Saved[i].Counts = saveCounts(c, Keywords[i], lastPoll);
}

void StateKeeper::write() {
  std::lock_guard<std::mutex> lock(Mu);
  (void)writeLocked();
}

bool StateKeeper::writeLocked() {
  std::string tmp = Path + ".tmp";
  platform::File f = platform::openFile(tmp, platform::OpenMode::Truncate);
  if (!platform::isOpen(f)) return false;
  bool ok = platform::writeFile(f, formatState(Saved)) && platform::syncFile(f);
  platform::closeFile(f);
  return ok && platform::renameFile(tmp, Path);
}

bool workersAlive(int64_t nowMs, int64_t intervalMs, const std::vector<Beat>& beats) {
  return std::all_of(beats.begin(), beats.end(), [&](const Beat& b) {
    int64_t allowed = std::max(intervalMs / 2, b.PauseMs.load() + 3000);
    return nowMs - b.LastPollMs.load() <= allowed;
  });
}

std::string statusLine(const std::vector<Beat>& beats) {
  size_t following =
      size_t(std::count_if(beats.begin(), beats.end(), [](const Beat& b) { return b.Following.load(); }));
  auto plural = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return plural(beats.size(), "task", "tasks") + ", following " + plural(following, "file", "files");
}

bool Stopper::pause(int64_t ms) {
  std::unique_lock<std::mutex> lock(Mu);
  Cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Stopping; });
  return !Stopping;
}

void Stopper::stop() {
  std::lock_guard<std::mutex> lock(Mu);
  Stopping = true;
  Cv.notify_all();
}

bool Stopper::stopping() {
  std::lock_guard<std::mutex> lock(Mu);
  return Stopping;
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
