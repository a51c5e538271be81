// Starting one worker per task, and starting again, at each poll interval,
// those for which the system would not make a thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tasks/tasks.h"

// How a refused start is tried again: every retryMs, as often as a task polls.
constexpr int64_t retryMs = pollMs;

struct WorkerStart {
  // Starts a worker thread for a copy of t; false when the system refused
  // the thread (a process or address-space limit). Must not throw.
  bool (*Start)(const Task& t);
  void (*Pause)(int64_t ms);
};

// Starts the tasks' workers in task order. At the first refusal the rest
// waits: after each pause of retryMs the remaining tasks are started again,
// in order, until every one runs. Workers already running go on meanwhile.
void startWorkers(const std::vector<Task>& tasks, const WorkerStart& ws);
