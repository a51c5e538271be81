// A service's events about the access its tasks lack.
#include "messages/access_events.h"

#include <vector>

#include "messages/messages.h"
#include "platform/platform.h"

// Turns repeated access results into one event per change. writeAccessEvent passes each result to
// noteAccess with the calling thread's own notes, and writes a message only when that reports a
// change. One denied path is remembered at a time, so further denials stay silent until that same
// path succeeds.
AccessChange noteAccess(AccessNotes& notes, std::string_view path, bool denied) {
  if (denied) {
    if (!notes.Denied.empty()) return AccessChange::None;
    notes.Denied = path;
    return AccessChange::Denied;
  }
  // With a.log denied, a success on b.log changes nothing; one on a.log clears the note, so a
  // later denial is told again.
  if (notes.Denied.empty() || path != notes.Denied) return AccessChange::None;
  notes.Denied.clear();
  return AccessChange::Restored;
}

namespace {

// Per thread, so no lock is needed; setWorkerTask must run on the worker's own thread before it
// watches.
thread_local std::string workerTask;
thread_local bool isWorker = false;
thread_local AccessNotes notes;

}  // namespace

void setWorkerTask(std::string_view name) {
  workerTask = name;
  isWorker = true;
}

void writeAccessEvent(std::string_view path, bool denied) {
  // Start-up's own reads (tasks.txt, history.dat) belong to no task.
  if (!isWorker) return;
  AccessChange change = noteAccess(notes, path, denied);
  if (change == AccessChange::None) return;
  static const std::string account = platform::accountName();
  const char* key = change == AccessChange::Denied ? "accessdenied" : "accessrestored";
  thread_local std::vector<std::string_view> parts;
  templateParts(T(key), {workerTask, path, account}, parts);
  platform::writeMessageParts(messageKind(key), parts.data(), parts.size());
}

// On false, run() starts with an empty task list; the reason has been printed by then.
bool taskFileTrusted() {
  std::string who;
  platform::Distrust d = platform::distrustFile("tasks.txt", who);
  if (d == platform::Distrust::None) return true;
  if (d == platform::Distrust::Unreadable) {
    printMessage("taskfileunreadable", {});
  } else {
    printMessage(d == platform::Distrust::Owner ? "taskfileowner" : "taskfilewritable", {who});
  }
  return false;
}

void writeMissingSettings() {
  std::string missing = platform::missingServiceSettings();
  if (!missing.empty()) printMessage("servicesettings", {missing});
}
