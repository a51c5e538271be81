// The processed-file history: files that tasks have left, in "history.dat".
#pragma once

#include <string_view>

// Fills the set from "history.dat"; run once at start-up, before any worker.
void loadHistory();

// Records a file that a task leaves: appended once per path text. The path
// counts as recorded for the rest of the run even when the append fails.
void markProcessed(std::string_view filename);

// Waits for a history line being written and keeps any other from
// starting, for good: the process is about to end.
void holdHistory();
