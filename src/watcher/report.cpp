// Reporting: the console line first, then the record for the same values.
#include "watcher/report.h"

#include "messages/messages.h"
#include "records/alerts.h"
#include "records/history.h"
#include "records/records.h"
#include "records/write_health.h"
#include "tasks/trim.h"

namespace {

// Turns each finding into calls to the message, alert and history functions, with the write rules
// in force deciding their order; it holds no state of its own.
class RecordsSink final : public WatchSink {
 public:
  bool report(const Task& t, std::string_view line, int keyword) override {
    std::string_view content = trim(line);
    // keyword must be a valid index into t.Keywords: a -1 for "not found" would become a huge
    // size_t here.
    const std::string& kw = t.Keywords[size_t(keyword)];
    if (!serviceRecordRules()) {
      printMessage("found", {t.Name, kw, content});
      (void)saveAlert(t.Name, kw, content);  // a console program passes a failed record over
      return true;
    }
    if (!saveAlert(t.Name, kw, content).ok()) return false;
    printMessage("found", {t.Name, kw, content});
    return true;
  }
  void notice(std::string_view path) override { printMessage("newfile", {path}); }
  void mark(std::string_view path) override { markProcessed(path); }
  void pollEnded(const Task& t, int64_t waiting) override {
    noteWaiting(WrittenFile::Alerts, &t, waiting);
    // Called whatever waiting is: mark returns nothing, so it cannot hold the reader back as
    // report does.
    retryHistory();
  }
};

}  // namespace

WatchSink& recordsSink() {
  // Built on the first call; later calls return the same object.
  static RecordsSink sink;
  return sink;
}
