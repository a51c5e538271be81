// The alert log "alerts.log": one record per reported match, appended only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

// The alert log's name, in the working directory.
inline constexpr const char* alertFile = "alerts.log";

// Where a roll-over sets alerts.log aside before the numbered files move.
inline constexpr const char* asideAlertFile = "alerts.rolling.log";

// Appends "[HH:MM:SS] [task] (kw) content\n" for a match, the values byte
// for byte, and says whether it was written whole. A record written in part
// is ended by fragmentMark (records/record_file.h) before the next one; the
// caller decides whether a failed record is tried again.
Status saveAlert(std::string_view task, std::string_view kw, std::string_view content);

// Waits for a record being written and keeps any other from starting, for
// good: the process is about to end (a service told to stop).
void holdAlerts();

// A Windows service's alert log rolls over (a console program's never
// does): once alerts.log holds maxBytes or more, the next record first
// renames it to alerts.rolling.log; only once that worked is the file
// numbered keep deleted, alerts.2.log renamed to alerts.3.log and so on
// down, and alerts.rolling.log renamed to alerts.1.log. The first of these
// steps that fails ends the roll-over (nothing is overwritten); the next
// record goes on from there. Between two records, under their own lock: no
// record is cut or written to a file being renamed. Set before any worker
// starts; maxBytes 0 means never.
void setAlertRollOver(int64_t maxBytes, int keep);
// The name of the alert log numbered n (0: alerts.log itself).
std::string rolledAlertFile(int n);
// The service modes: learns, before the first record of the run, whether
// alerts.log ends inside a line (a fragment a stopped run left), which the
// first record then ends with the mark.
void resumeAlertEnd();
// Forgets what the writer knows of the file between records (a fragment to
// end, a file set aside): the unit tests, each on a file system of its own.
void forgetAlertState();
