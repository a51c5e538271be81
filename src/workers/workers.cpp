// Starting the workers; a thread the system refuses does not end the
// program, it is asked for again later.
#include "workers/workers.h"

void startWorkers(const std::vector<Task>& tasks, const WorkerStart& ws) {
  size_t next = 0;
  for (;;) {
    // A refusal stops the round: the limit that refused one thread would
    // refuse the next one too.
    while (next < tasks.size() && ws.Start(tasks[next])) next++;
    if (next == tasks.size()) return;
    ws.Pause(retryMs);
  }
}
