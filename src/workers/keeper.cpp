#include "workers/keeper.h"

#include <algorithm>
#include <chrono>

namespace {

// The changes added after a whole write may grow to the whole state's
// size (and at least this) before the next write is a whole one: every
// byte of a change is written at most twice.
constexpr int64_t appendedFloor = 64 << 10;
// After a failed write the next is tried after this, not after the gap.
constexpr int64_t retryMs = 1000;

class NativeStateFiles final : public StateFiles {
 public:
  platform::File open(std::string_view path, platform::OpenMode mode) override {
    return platform::openFile(path, mode);
  }
  bool write(platform::File f, std::string_view data) override { return platform::writeFile(f, data); }
  bool sync(platform::File f) override { return platform::syncFile(f); }
  void close(platform::File& f) override { platform::closeFile(f); }
  bool rename(std::string_view from, std::string_view to) override { return platform::renameFile(from, to); }
  bool readAll(std::string_view path, std::string& out, bool& missing) override {
    platform::FileStatus st;
    missing = platform::statPath(path, st) == platform::StatResult::NotFound;
    platform::File f = platform::openFile(path, platform::OpenMode::Read);
    if (!platform::isOpen(f)) return false;
    char buf[65536];
    int64_t n;
    while ((n = platform::readFile(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    platform::closeFile(f);
    return n == 0;
  }
  std::string lastError() override { return platform::lastErrorText(); }
};

bool sameTask(const SavedTask& a, const SavedTask& b) { return a.Name == b.Name && a.Pattern == b.Pattern; }

}  // namespace

StateFiles& nativeStateFiles() {
  static NativeStateFiles files;
  return files;
}

StateKeeper::StateKeeper(const std::vector<Task>& tasks, std::string path, StateFiles& files)
    : Files(files),
      Path(std::move(path)),
      Saved(tasks.size()),
      Resume(tasks.size()),
      IsDirty(tasks.size(), false),
      Handed(tasks.size(), 0),
      Counted(tasks.size()),
      CountedPollMs(tasks.size(), 0) {
  for (size_t i = 0; i < tasks.size(); i++) {
    Saved[i].Name = tasks[i].Name;
    Saved[i].Pattern = tasks[i].FilePattern;
    Saved[i].Keywords = tasks[i].Keywords;
    Keywords.push_back(tasks[i].Keywords);
  }
}

StateKeeper::~StateKeeper() {
  {
    std::lock_guard<std::mutex> lock(Mu);
    Stopping = true;
    Cv.notify_all();
  }
  if (Writer.joinable()) Writer.join();
}

void StateKeeper::onWrite(WriteOutcome told) { Told = std::move(told); }

StateLoad StateKeeper::load(int64_t nowMs) {
  std::string text;
  bool missing = false;
  std::vector<SavedTask> found;
  if (!Files.readAll(Path, text, missing)) {
    LoadError = missing ? "" : Files.lastError();
    return missing ? StateLoad::Missing : StateLoad::Refused;
  }
  if (StateParse p = parseState(text, nowMs, found); !p.ok()) {
    LoadError = "line " + std::to_string(p.Line) + ": " + p.Error;
    return StateLoad::Refused;
  }
  std::lock_guard<std::mutex> lock(Mu);
  std::vector<bool> used(found.size(), false);
  std::vector<bool> taken(Saved.size(), false);
  // First by name, pattern and keywords; then, for the tasks left, by name
  // and pattern alone: two tasks that differ only in their keywords keep
  // their own entries when a line is put in front of them, and a task whose
  // keywords changed keeps its place.
  for (bool keywords : {true, false}) {
    for (size_t i = 0; i < Saved.size(); i++) {
      if (taken[i]) continue;
      for (size_t j = 0; j < found.size(); j++) {
        if (used[j] || !sameTask(found[j], Saved[i]) || (keywords && found[j].Keywords != Saved[i].Keywords))
          continue;
        used[j] = true;
        taken[i] = true;
        Saved[i].Kept = found[j].Kept;
        Saved[i].PolledAtMs = found[j].PolledAtMs;
        Saved[i].Counts = found[j].Counts;
        Resume[i] = found[j].Kept;
        break;
      }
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
  {
    std::lock_guard<std::mutex> lock(Mu);
    // A poll that read nothing and saw no change writes nothing.
    if (Saved[i].Kept == m) return;
    Saved[i].Kept = m;
    Saved[i].PolledAtMs = wall;
    Handed[i] = ++Changes;
    if (!IsDirty[i]) {
      IsDirty[i] = true;
      Dirty.push_back(i);
    }
    if (Threaded) {
      Cv.notify_all();
      return;
    }
  }
  (void)flush();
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

void StateKeeper::settle(size_t i) {
  std::unique_lock<std::mutex> lock(Mu);
  Cv.wait(lock, [&] { return !Threaded || Stopping || Attempted >= Handed[i]; });
}

bool StateKeeper::startWriter(int64_t gapMs) {
  std::lock_guard<std::mutex> lock(Mu);
  try {
    Writer = std::thread([this, gapMs] { writerLoop(gapMs); });
  } catch (const std::system_error&) {
    return false;
  }
  Threaded = true;
  return true;
}

void StateKeeper::writerLoop(int64_t gapMs) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  std::unique_lock<std::mutex> lock(Mu);
  for (;;) {
    Cv.wait(lock, [&] { return Stopping || Attempted < Changes || WholeDue; });
    // Changes handed over meanwhile go into the same write.
    Cv.wait_until(lock, next, [&] { return Stopping; });
    if (Stopping) return;
    lock.unlock();
    bool ok = flush();
    next = Clock::now() + std::chrono::milliseconds(ok ? gapMs : retryMs);
    lock.lock();
  }
}

bool StateKeeper::flush() { return flushAs(false); }

bool StateKeeper::flushAs(bool wholeAsked) {
  std::lock_guard<std::mutex> writing(WriteMu);
  std::vector<SavedTask> copies;
  std::vector<size_t> slots;
  bool whole;
  uint64_t upTo;
  {
    std::lock_guard<std::mutex> lock(Mu);
    upTo = Changes;
    whole = wholeAsked || WholeDue || AppendedBytes > std::max(WholeBytes, appendedFloor);
    if (!whole && Dirty.empty()) return true;
    if (whole) {
      copies = Saved;
    } else {
      copies.reserve(Dirty.size());
      for (size_t i : Dirty) copies.push_back(Saved[i]);
      slots = Dirty;
    }
    for (size_t i : Dirty) IsDirty[i] = false;
    Dirty.clear();
  }
  std::string error;
  bool ok;
  if (whole) {
    ok = writeWhole(copies, error);
  } else {
    std::vector<ChangedTask> changes(copies.size());
    for (size_t k = 0; k < copies.size(); k++) changes[k] = ChangedTask{slots[k], &copies[k]};
    ok = append(formatChanges(changes), error);
  }
  {
    std::lock_guard<std::mutex> lock(Mu);
    Attempted = upTo;
    // A change that did not go in goes into the next write, a whole one:
    // a failed addition may have left part of itself at the file's end.
    if (!ok) WholeDue = true;
    Cv.notify_all();
  }
  if (!ok) Failed++;
  if (Told) Told(ok, error);
  return ok;
}

bool StateKeeper::write() {
  {
    std::lock_guard<std::mutex> lock(Mu);
    Stopping = true;
    Cv.notify_all();
  }
  return flushAs(true);
}

// The whole state to a temporary file, renamed over the old one only once
// every byte of it is on the disk: a write that failed leaves the old file.
bool StateKeeper::writeWhole(const std::vector<SavedTask>& all, std::string& error) {
  std::string text = formatState(all);
  std::string tmp = Path + ".tmp";
  platform::File f = Files.open(tmp, platform::OpenMode::Truncate);
  if (!platform::isOpen(f)) {
    error = Files.lastError();
    return false;
  }
  bool ok = Files.write(f, text) && Files.sync(f);
  if (!ok) error = Files.lastError();
  Files.close(f);
  if (!ok) return false;
  if (!Files.rename(tmp, Path)) {
    error = Path + ".tmp not renamed over it: " + Files.lastError();
    return false;
  }
  std::lock_guard<std::mutex> lock(Mu);
  WholeDue = false;
  WholeBytes = int64_t(text.size());
  AppendedBytes = 0;
  return true;
}

// One change to the file's end, on the disk before the write counts.
bool StateKeeper::append(std::string_view change, std::string& error) {
  platform::File f = Files.open(Path, platform::OpenMode::Append);
  if (!platform::isOpen(f)) {
    error = Files.lastError();
    return false;
  }
  bool ok = Files.write(f, change) && Files.sync(f);
  if (!ok) error = Files.lastError();
  Files.close(f);
  if (ok) {
    std::lock_guard<std::mutex> lock(Mu);
    AppendedBytes += int64_t(change.size());
  }
  return ok;
}

bool workersAlive(int64_t nowMs, int64_t intervalMs, const std::vector<Beat>& beats) {
  return std::all_of(beats.begin(), beats.end(), [&](const Beat& b) {
    int64_t allowed = std::max(intervalMs / 2, b.PauseMs.load() + 3000);
    return nowMs - b.LastPollMs.load() <= allowed;
  });
}

void tellServiceManagerOnce(int64_t nowMs, int64_t intervalMs, const std::vector<Beat>& beats,
                            std::string& last, void (*notify)(std::string_view msg),
                            std::string_view trouble) {
  std::string status = "STATUS=" + (trouble.empty() ? statusLine(beats) : std::string(trouble));
  if (status != last) notify(status);
  last = std::move(status);
  if (intervalMs > 0 && workersAlive(nowMs, intervalMs, beats)) notify("WATCHDOG=1");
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
