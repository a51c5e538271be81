// The task file: the default written when it is missing, and the reader.
#include "tasks/tasks.h"

#include "messages/messages.h"
#include "platform/platform.h"
#include "tasks/lines.h"
#include "tasks/trim.h"

namespace {
constexpr const char* taskFile = "tasks.txt";
}

std::vector<std::string_view> splitFields(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

bool parseTaskLine(std::string_view line, Task& t) {
  std::string_view l = trim(line);
  if (l.empty() || l[0] == '#') return false;
  std::vector<std::string_view> fields = splitFields(l, '|');
  if (fields.size() < 3) return false;
  t.Name = std::string(trim(fields[0]));
  t.FilePattern = std::string(trim(fields[1]));
  t.Keywords.clear();
  for (std::string_view k : splitFields(trim(fields[2]), ',')) t.Keywords.emplace_back(trim(k));
  return true;
}

void ensureConfig(std::string_view key) {
  platform::FileStatus st;
  // Only a file that is known not to exist is written; any other failure of
  // the query leaves the decision to the read that follows.
  if (platform::statPath(taskFile, st) != platform::StatResult::NotFound) return;
  platform::File f = platform::openFile(taskFile, platform::OpenMode::Truncate);
  if (!platform::isOpen(f)) return;
  (void)platform::writeFile(f, T(key));  // a failed write is passed over
  platform::closeFile(f);
}

std::vector<Task> parseTasks() {
  std::vector<Task> tasks;
  // Windows' own editors and shells may save it as UTF-16.
  readLines(
      taskFile,
      [&](std::string_view line) {
        Task t;
        if (parseTaskLine(line, t)) tasks.push_back(std::move(t));
      },
      Utf16Mark::Honoured);
  return tasks;
}
