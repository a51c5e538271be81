// Replacing the metrics file: a temporary file beside it, then a rename.
#include "metrics/metrics_file.h"

#include "platform/platform.h"

const char* const metricsFile = "brantle.prom";

std::string metricsPath(std::string_view dir) {
  const PathSyntax& ps = platform::nativeSyntax();
  std::string p(dir);
  if (!p.empty() && !isSep(ps, p.back())) p += ps.JoinSep;
  return p + metricsFile;
}

bool writeMetricsFile(std::string_view dir, std::string_view text) {
  if (dir.empty()) return false;
  std::string path = metricsPath(dir);
  std::string tmp = path + ".tmp";
  platform::File f = platform::openFile(tmp, platform::OpenMode::Truncate);
  if (!platform::isOpen(f)) return false;
  // Not flushed to the disk: the file is rewritten every few seconds, and
  // a scrape needs a whole file, not one that survives a crash.
  bool ok = platform::letAllRead(f) && platform::writeFile(f, text);
  platform::closeFile(f);
  if (ok && platform::renameFile(tmp, path)) return true;
  (void)platform::removeFile(tmp);
  return false;
}
