// history.dat is appended to one path per line and read once at start-up;
// it is never rewritten.
#include "records/history.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tasks/lines.h"
#include "tasks/trim.h"

namespace {

constexpr const char* historyFile = "history.dat";

// Every path recorded, in this run or an earlier one; only ever grows.
std::set<std::string, std::less<>> history;
// Guards history and the appends to "history.dat" together.
std::mutex historyMu;

}  // namespace

void loadHistory() {
  readLines(historyFile, [](std::string_view line) { history.emplace(trim(line)); });
}

void markProcessed(std::string_view filename) {
  std::lock_guard<std::mutex> lock(historyMu);
  if (history.find(filename) != history.end()) return;
  history.emplace(filename);
  platform::File f = platform::openFile(historyFile, platform::OpenMode::Append);
  if (!platform::isOpen(f)) return;
  std::string line(filename);
  line += '\n';
  (void)platform::writeFile(f, line);  // a failed write is passed over; the path stays recorded
  platform::closeFile(f);
}

void holdHistory() { historyMu.lock(); }
