// The metrics file, brantle.prom, in the directory an operator names: a
// text-file collector (node_exporter, windows_exporter) reads it whole at
// each scrape, so it is replaced whole, never written in place.
#pragma once

#include <string>
#include <string_view>

extern const char* const metricsFile;

// dir's metrics file: dir and the name joined by the system's separator.
std::string metricsPath(std::string_view dir);

// Writes text as dir's metrics file: first to brantle.prom.tmp in dir (a
// name the collectors pass over, on the same file system, so the rename
// cannot turn into a copy), readable by every user (the collector runs as
// another account), then renamed over the old file. A scrape
// sees the old file or the new one, never a part. False when any step
// failed; the temporary file is then removed.
bool writeMetricsFile(std::string_view dir, std::string_view text);
