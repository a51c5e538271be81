// The alert log "alerts.log": one record per reported match, appended only.
#pragma once

#include <string_view>

// The alert log's name, in the working directory.
inline constexpr const char* alertFile = "alerts.log";

// Appends "[HH:MM:SS] [task] (kw) content\n" for a match, the values byte
// for byte. Failures drop the record silently.
void saveAlert(std::string_view task, std::string_view kw, std::string_view content);

// Waits for a record being written and keeps any other from starting, for
// good: the process is about to end (a service told to stop).
void holdAlerts();
