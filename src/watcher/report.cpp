// Reporting: the console line first, then the record for the same values.
#include "watcher/report.h"

#include "messages/messages.h"
#include "records/alerts.h"
#include "records/history.h"
#include "tasks/trim.h"

namespace {

class RecordsSink final : public WatchSink {
 public:
  void report(const Task& t, std::string_view line, int keyword) override {
    std::string_view content = trim(line);
    const std::string& kw = t.Keywords[size_t(keyword)];
    printMessage("found", {t.Name, kw, content});
    saveAlert(t.Name, kw, content);
  }
  void notice(std::string_view path) override { printMessage("newfile", {path}); }
  void mark(std::string_view path) override { markProcessed(path); }
};

}  // namespace

WatchSink& recordsSink() {
  static RecordsSink sink;
  return sink;
}
