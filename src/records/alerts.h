// The alert log "alerts.log": one record per reported match, appended only.
#pragma once

#include <string>
#include <string_view>

// Builds "[HH:MM:SS] [task] (kw) content\n"; the values go in byte for byte.
std::string formatAlert(std::string_view time, std::string_view task, std::string_view kw,
                        std::string_view content);

// Appends one record for a match. Failures drop the record silently.
void saveAlert(std::string_view task, std::string_view kw, std::string_view content);
