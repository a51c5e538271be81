// The alert log is appended to, never read: each record is opened, written
// in one write and closed, so nothing is held open or buffered between them.
#include "records/alerts.h"

#include <mutex>
#include <string>

#include "platform/platform.h"
#include "records/record_file.h"
#include "records/write_health.h"

namespace {

// Some file systems emulate appending by reading the size and writing there
// (Wine does), so records of concurrent workers could overwrite each other.
// The program's own appends therefore take turns; other programs appending
// to the file still rely on the system's append.
std::mutex alertsMu;
RecordEnd alertsEnd;

int64_t rollAtBytes = 0;
int rollKeep = 0;
// Whether alerts.rolling.log may be there: a roll-over that could not
// finish leaves it, and the next record finishes it. Asked once per run.
bool asideMayExist = true;

bool present(platform::FileSystem& fs, const std::string& path) {
  platform::FileStatus st;
  return fs.stat(path, st) != platform::StatResult::NotFound;
}

// The numbered files move up by one into the first number that is free,
// and the log set aside becomes alerts.1.log; the one numbered keep is
// deleted only when every number is taken. Stops at the first step that
// fails, before any file could be overwritten, and puts the log set aside
// back: the records go on in it, and the next record tries again, with
// nothing more deleted (the number freed is still free). Should even that
// fail, the log set aside waits for the next record.
void shiftRolled(platform::FileSystem& fs) {
  int top = 1;  // the first number free, or keep + 1
  while (top <= rollKeep && present(fs, rolledAlertFile(top))) top++;
  bool shifted = true;
  if (top > rollKeep) {
    shifted = fs.unlink(rolledAlertFile(rollKeep));
    top = rollKeep;
  }
  for (int n = top - 1; shifted && n >= 1; n--)
    shifted = fs.move(rolledAlertFile(n), rolledAlertFile(n + 1)).ok();
  const std::string to = shifted ? rolledAlertFile(1) : std::string(alertFile);
  asideMayExist = !fs.move(asideAlertFile, to).ok();
}

// Called under alertsMu. alerts.log is set aside first: while another
// program holds it without sharing its deletion, that fails and nothing
// else is touched (no numbered file is deleted or moved); the next record
// tries again.
void rollOverIfDue() {
  if (rollAtBytes <= 0) return;
  platform::FileSystem& fs = recordsFs();
  if (asideMayExist) asideMayExist = present(fs, asideAlertFile);
  if (!asideMayExist) {
    platform::FileStatus st;
    if (fs.stat(alertFile, st) != platform::StatResult::Ok || st.Size < rollAtBytes) return;
    if (!fs.move(alertFile, asideAlertFile).ok()) return;
    asideMayExist = true;
  }
  shiftRolled(fs);
  // A fragment at the end of a file rolled away stays there, unended: the
  // new file starts with a whole record.
  if (!present(fs, alertFile)) alertsEnd.Torn = false;
}

}  // namespace

std::string rolledAlertFile(int n) { return n == 0 ? alertFile : "alerts." + std::to_string(n) + ".log"; }

void setAlertRollOver(int64_t maxBytes, int keep) {
  rollAtBytes = keep > 0 ? maxBytes : 0;
  rollKeep = keep;
}

Status saveAlert(std::string_view task, std::string_view kw, std::string_view content) {
  std::lock_guard<std::mutex> lock(alertsMu);
  rollOverIfDue();
  std::string time = platform::timeOfDay();
  // Handed to the file in one write; on POSIX without joining the parts, so
  // a long line is not copied again.
  std::string_view parts[] = {"[", time, "] [", task, "] (", kw, ") ", content, "\n"};
  Status s = appendRecord(alertFile, alertsEnd, parts, sizeof parts / sizeof parts[0]);
  noteWrite(WrittenFile::Alerts, s);
  return s;
}

void holdAlerts() { alertsMu.lock(); }

void resumeAlertEnd() {
  std::lock_guard<std::mutex> lock(alertsMu);
  alertsEnd.Torn = endsInsideALine(alertFile);
}

void forgetAlertState() {
  std::lock_guard<std::mutex> lock(alertsMu);
  alertsEnd = RecordEnd{};
  asideMayExist = true;
}
