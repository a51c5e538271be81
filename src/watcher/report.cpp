// Reporting a matching line: the console line first, then the alert record
// for the same three values.
#include "watcher/report.h"

#include "messages/messages.h"
#include "records/alerts.h"
#include "tasks/trim.h"

void reportMatch(void*, const Task& t, std::string_view line, int k) {
  std::string_view content = trim(line);
  const std::string& kw = t.Keywords[size_t(k)];
  printMessage("found", {t.Name, kw, content});
  saveAlert(t.Name, kw, content);
}
