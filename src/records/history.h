// The processed-file history: files that tasks have left, in "history.dat".
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Every path recorded, in this run or an earlier one; only ever grows.
extern std::set<std::string, std::less<>> history;
// Guards history and the appends to "history.dat" together.
extern std::mutex historyMu;

// Fills the set from "history.dat"; run once at start-up, before any worker.
void loadHistory();

// Records a file that a task leaves: appended once per path text.
void markProcessed(std::string_view filename);
