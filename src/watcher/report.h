// Reporting a matching line: where a new kind of record would plug in.
#pragma once

#include <string_view>

#include "tasks/tasks.h"

// Prints the match line on the console, then appends the alert record, for
// the line (trimmed here) and t's keyword number keyword. ctx is unused: it
// is there so that this fits the tail reader's report hook.
void reportMatch(void* ctx, const Task& t, std::string_view line, int keyword);
