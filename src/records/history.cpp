// history.dat is appended to one path per line and read once at start-up;
// it is never rewritten.
#include "records/history.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/record_file.h"
#include "records/write_health.h"
#include "tasks/lines.h"
#include "tasks/trim.h"

namespace {

constexpr const char* historyFile = "history.dat";

// Every path recorded, in this run or an earlier one; only ever grows.
std::set<std::string, std::less<>> history;
// In the service modes, the paths whose lines could not be appended yet,
// oldest first: each is tried again before any later one.
std::vector<std::string> unwritten;
bool keepUnwritten = false;
RecordEnd historyEnd;
// Guards all of the above and the appends to "history.dat" together.
std::mutex historyMu;

// Appends the waiting lines in order, up to the first that fails.
void appendUnwritten() {
  size_t done = 0;
  for (; done < unwritten.size(); done++) {
    std::string_view parts[] = {unwritten[done], "\n"};
    Status s = appendRecord(historyFile, historyEnd, parts, 2);
    noteWrite(WrittenFile::History, s);
    if (!s.ok()) break;
  }
  unwritten.erase(unwritten.begin(), unwritten.begin() + ptrdiff_t(done));
  noteWaiting(WrittenFile::History, &unwritten, int64_t(unwritten.size()));
}

}  // namespace

void loadHistory() {
  readLines(historyFile, [](std::string_view line) { history.emplace(trim(line)); });
}

void keepUnwrittenHistory(bool on) {
  std::lock_guard<std::mutex> lock(historyMu);
  keepUnwritten = on;
  // A fragment a stopped run left is ended before the first line.
  if (on) historyEnd.Torn = endsInsideALine(historyFile);
}

void markProcessed(std::string_view filename) {
  std::lock_guard<std::mutex> lock(historyMu);
  if (history.find(filename) != history.end()) return;
  history.emplace(filename);
  unwritten.emplace_back(filename);
  appendUnwritten();
  // A console program passes a failed line over: the path stays recorded
  // for the run.
  if (!keepUnwritten && !unwritten.empty()) {
    unwritten.clear();
    noteWaiting(WrittenFile::History, &unwritten, 0);
  }
}

void retryHistory() {
  std::lock_guard<std::mutex> lock(historyMu);
  if (!unwritten.empty()) appendUnwritten();
}

size_t holdHistory() {
  historyMu.lock();
  if (!unwritten.empty()) appendUnwritten();
  return unwritten.size();
}

void forgetHistoryState() {
  std::lock_guard<std::mutex> lock(historyMu);
  unwritten.clear();
  historyEnd = RecordEnd{};
}
