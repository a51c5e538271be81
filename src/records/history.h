// The processed-file history: files that tasks have left, in "history.dat".
#pragma once

#include <cstddef>
#include <string_view>

// Fills the set from "history.dat"; run once at start-up, before any worker.
void loadHistory();

// Records a file that a task leaves: appended once per path text. The path
// counts as recorded for the rest of the run even when the append fails;
// in the service modes its line is then tried again (keepUnwrittenHistory).
void markProcessed(std::string_view filename);

// The service modes: a line that cannot be appended waits, and is tried
// again, in order, before the next line and at every retryHistory; a
// fragment that a stopped run left at the file's end is ended with the
// mark before the first line. Set before any worker starts.
void keepUnwrittenHistory(bool on);
// Tries the waiting lines again (the end of every poll).
void retryHistory();

// Tries the waiting lines a last time, then waits for a history line being
// written and keeps any other from starting, for good: the process is about
// to end. Returns how many lines are still not written (lost with the
// process).
size_t holdHistory();
// Forgets the lines waiting and what the writer knows of the file's end:
// the unit tests, each on a file system of its own.
void forgetHistoryState();
