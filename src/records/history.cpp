// history.dat is appended to one path per line and read once at start-up;
// it is never rewritten.
#include "records/history.h"

#include "platform/platform.h"
#include "tasks/lines.h"
#include "tasks/trim.h"

std::set<std::string, std::less<>> history;
std::mutex historyMu;

namespace {
constexpr const char* historyFile = "history.dat";
}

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
  platform::writeFile(f, line);
  platform::closeFile(f);
}
