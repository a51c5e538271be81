// The metrics file, brantle.prom, in the directory an operator names: a
// text-file collector (node_exporter, windows_exporter) reads it whole at
// each scrape, so it is replaced whole, never written in place.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

extern const char* const metricsFile;

// dir's metrics file: dir and the name joined by the system's separator.
std::string metricsPath(std::string_view dir);

// Writes text as dir's metrics file: first to brantle.prom.tmp in dir (a
// name the collectors pass over, on the same file system, so the rename
// cannot turn into a copy), readable by every user (the collector runs as
// another account), then renamed over the old file. A scrape
// sees the old file or the new one, never a part. A failure of any step
// says why ("No space left on device"); the temporary file is then removed.
Status writeMetricsFile(std::string_view dir, std::string_view text);

// Whether the metrics file's last write failed, and why. The file is tried
// again every second while it fails: what is said of it must not be.
struct MetricsWriteHealth {
  bool Failing = false;
  std::string Why;
};
// Notes the outcome of a write of dir's metrics file. When say (the
// service modes), a failure is said when it starts or its reason changes,
// and its end once: on standard error under systemd, as an event by the
// Windows service. A console says nothing, as of its record files.
void noteMetricsWrite(MetricsWriteHealth& h, std::string_view dir, const Status& s, bool say);
