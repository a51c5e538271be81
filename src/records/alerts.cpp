// The alert log is appended to, never read: each record is opened, written
// in one write and closed, so nothing is held open or buffered between them.
#include "records/alerts.h"

#include <mutex>
#include <string>

#include "platform/platform.h"

namespace {

// Some file systems emulate appending by reading the size and writing there
// (Wine does), so records of concurrent workers could overwrite each other.
// The program's own appends therefore take turns; other programs appending
// to the file still rely on the system's append.
std::mutex alertsMu;

}  // namespace

void saveAlert(std::string_view task, std::string_view kw, std::string_view content) {
  std::lock_guard<std::mutex> lock(alertsMu);
  platform::File f = platform::openFile(alertFile, platform::OpenMode::Append);
  if (!platform::isOpen(f)) return;
  std::string time = platform::timeOfDay();
  // Handed to the file in one write; on POSIX without joining the parts, so
  // a long line is not copied again.
  std::string_view parts[] = {"[", time, "] [", task, "] (", kw, ") ", content, "\n"};
  (void)platform::writeFileParts(f, parts, sizeof parts / sizeof parts[0]);  // lost if it fails
  platform::closeFile(f);
}

void holdAlerts() { alertsMu.lock(); }
