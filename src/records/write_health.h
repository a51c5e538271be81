// Whether the program's own files can be written: the figures kept for each
// (failed writes, lines waiting), and, in the service modes, the start and
// the end of a failure said once each (standard error under systemd, an
// event on Windows) and the text of systemd's status line while one lasts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

enum class WrittenFile { Alerts, History, State };

// One file's figures since start-up.
struct FileWriteFigures {
  int64_t FailedWrites = 0;  // writes that failed (whole or in part)
  int64_t LinesWaiting = 0;  // records read but not yet written (0 for state.dat)
  bool Failing = false;      // its last write failed
};

// Every file's figures, for the metrics.
struct WriteFigures {
  FileWriteFigures Alerts;   // alerts.log
  FileWriteFigures History;  // history.dat
  FileWriteFigures State;    // state.dat
};
WriteFigures writeFigures();

// The outcome of a write to f. A failure is counted; in the service modes a
// failure that starts (or whose reason changes) and its end are said once
// each.
void noteWrite(WrittenFile f, const Status& s);
// The lines that holder (a task's reader, the history) has waiting for f,
// replacing what it said before.
void noteWaiting(WrittenFile f, const void* holder, int64_t lines);

// While a file cannot be written, the status line's text: "alerts.log
// cannot be written: No space left on device, 18 lines waiting" (files
// joined by "; "); "" when every file can be.
std::string writeTrouble();

// Whether failures are said (the service modes); set before any worker.
void sayWriteFailures(bool on);
// Called, outside any lock, whenever writeTrouble() may have changed; set
// before any worker.
void onWriteTrouble(void (*listener)());

// Forgets every figure and holder (the unit tests).
void resetWriteHealth();
