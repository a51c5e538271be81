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

int64_t rollAtBytes = 0;
int rollKeep = 0;

// Called under alertsMu. A rename that fails (another program holds the
// file without sharing its deletion) is passed over: alerts.log then stays
// as it is and the next record tries again, the numbered files having moved
// on by one.
void rollOverIfDue() {
  platform::FileStatus st;
  if (rollAtBytes <= 0 || platform::statPath(alertFile, st) != platform::StatResult::Ok ||
      st.Size < rollAtBytes)
    return;
  (void)platform::removeFile(rolledAlertFile(rollKeep));
  for (int n = rollKeep - 1; n >= 1; n--)
    (void)platform::renameFile(rolledAlertFile(n), rolledAlertFile(n + 1));
  (void)platform::renameFile(alertFile, rolledAlertFile(1));
}

}  // namespace

std::string rolledAlertFile(int n) { return n == 0 ? alertFile : "alerts." + std::to_string(n) + ".log"; }

void setAlertRollOver(int64_t maxBytes, int keep) {
  rollAtBytes = keep > 0 ? maxBytes : 0;
  rollKeep = keep;
}

void saveAlert(std::string_view task, std::string_view kw, std::string_view content) {
  std::lock_guard<std::mutex> lock(alertsMu);
  rollOverIfDue();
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
