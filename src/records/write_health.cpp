// The health of the program's writes: one small table under its own lock,
// changed after each write of a record file or the state file, and read by
// the status line and the metrics.
#include "records/write_health.h"

#include <map>
#include <mutex>

#include "messages/messages.h"

namespace {

struct Health {
  FileWriteFigures Figures;
  std::string Why;                            // the reason of the failure under way
  std::map<const void*, int64_t> WaitingFor;  // by holder
};

std::mutex healthMu;
Health health[3];
bool say = false;
void (*listener)() = nullptr;

const char* nameOf(WrittenFile f) {
  switch (f) {
    case WrittenFile::Alerts: return "alerts.log";
    case WrittenFile::History: return "history.dat";
    case WrittenFile::State: return "state.dat";
  }
  return "";
}

Health& of(WrittenFile f) { return health[int(f)]; }

}  // namespace

WriteFigures writeFigures() {
  std::lock_guard<std::mutex> lock(healthMu);
  return {of(WrittenFile::Alerts).Figures, of(WrittenFile::History).Figures, of(WrittenFile::State).Figures};
}

void noteWrite(WrittenFile f, const Status& s) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(healthMu);
    Health& h = of(f);
    if (!s.ok()) h.Figures.FailedWrites++;
    bool was = h.Figures.Failing;
    h.Figures.Failing = !s.ok();
    // Said when it starts, when its reason changes (a full disk becomes a
    // permission) and when it ends; never once per record.
    changed = was != h.Figures.Failing || (!s.ok() && s.Error != h.Why);
    h.Why = s.Error;
    // Said under the lock: the start of a failure is never said after its end.
    if (changed && say) {
      if (s.ok()) printMessage("writerestored", {nameOf(f)});
      else printMessage("writefailing", {nameOf(f), s.Error});
    }
  }
  if (changed && listener) listener();
}

void noteWaiting(WrittenFile f, const void* holder, int64_t lines) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(healthMu);
    Health& h = of(f);
    auto it = h.WaitingFor.find(holder);
    int64_t was = it == h.WaitingFor.end() ? 0 : it->second;
    if (was == lines) return;
    if (lines == 0) h.WaitingFor.erase(it);
    else h.WaitingFor[holder] = lines;
    h.Figures.LinesWaiting += lines - was;
    changed = h.Figures.Failing;
  }
  if (changed && listener) listener();
}

std::string writeTrouble() {
  std::lock_guard<std::mutex> lock(healthMu);
  std::string out;
  for (WrittenFile f : {WrittenFile::Alerts, WrittenFile::History, WrittenFile::State}) {
    const Health& h = of(f);
    if (!h.Figures.Failing) continue;
    if (!out.empty()) out += "; ";
    out += std::string(nameOf(f)) + " cannot be written: " + h.Why;
    // The count is known once the poll that found the failure has ended.
    int64_t n = h.Figures.LinesWaiting;
    if (n > 0) out += ", " + std::to_string(n) + (n == 1 ? " line waiting" : " lines waiting");
  }
  return out;
}

void sayWriteFailures(bool on) { say = on; }

void onWriteTrouble(void (*l)()) { listener = l; }

void resetWriteHealth() {
  std::lock_guard<std::mutex> lock(healthMu);
  for (Health& h : health) h = Health{};
}
