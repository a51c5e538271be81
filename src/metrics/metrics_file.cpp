// Replacing the metrics file: a temporary file beside it, then a rename.
#include "metrics/metrics_file.h"

#include "messages/messages.h"
#include "platform/platform.h"

const char* const metricsFile = "brantle.prom";

std::string metricsPath(std::string_view dir) {
  const PathSyntax& ps = platform::nativeSyntax();
  std::string p(dir);
  if (!p.empty() && !isSep(ps, p.back())) p += ps.JoinSep;
  return p + metricsFile;
}

Status writeMetricsFile(std::string_view dir, std::string_view text) {
  if (dir.empty()) return failedStatus("no directory named");
  std::string path = metricsPath(dir);
  std::string tmp = path + ".tmp";
  platform::File f = platform::openFile(tmp, platform::OpenMode::Truncate);
  if (!platform::isOpen(f)) return failedStatus(platform::lastErrorText());
  // Not flushed to the disk: the file is rewritten every few seconds, and
  // a scrape needs a whole file, not one that survives a crash.
  bool ok = platform::letAllRead(f) && platform::writeFile(f, text);
  // Asked before the close and the removal, which may set another error.
  Status s = ok ? okStatus() : failedStatus(platform::lastErrorText());
  platform::closeFile(f);
  if (ok && !platform::renameFile(tmp, path)) s = failedStatus(platform::lastErrorText());
  if (s.ok()) return s;
  (void)platform::removeFile(tmp);
  return s;
}

void noteMetricsWrite(MetricsWriteHealth& h, std::string_view dir, const Status& s, bool say) {
  bool changed = h.Failing != !s.ok() || (!s.ok() && s.Error != h.Why);
  h.Failing = !s.ok();
  h.Why = s.Error;
  if (!changed || !say) return;
  std::string path = metricsPath(dir);
  if (s.ok()) printMessage("writerestored", {path});
  else printMessage("metricsfailing", {path, s.Error});
}
