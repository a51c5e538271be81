// The alert log "alerts.log": one record per reported match, appended only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The alert log's name, in the working directory.
inline constexpr const char* alertFile = "alerts.log";

// Appends "[HH:MM:SS] [task] (kw) content\n" for a match, the values byte
// for byte. Failures drop the record silently.
void saveAlert(std::string_view task, std::string_view kw, std::string_view content);

// Waits for a record being written and keeps any other from starting, for
// good: the process is about to end (a service told to stop).
void holdAlerts();

// A Windows service's alert log rolls over (a console program's never
// does): once alerts.log holds maxBytes or more, the next record first
// renames it to alerts.1.log, alerts.1.log to alerts.2.log and so on, and
// the file numbered keep is deleted. Between two records, under their own
// lock: no record is cut or written to a file being renamed. Set before
// any worker starts; maxBytes 0 means never.
void setAlertRollOver(int64_t maxBytes, int keep);
// The name of the alert log numbered n (0: alerts.log itself).
std::string rolledAlertFile(int n);
