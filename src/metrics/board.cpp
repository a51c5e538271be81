// The board: one lock, taken once a poll by each worker and once a second
// by the writer of the metrics file.
#include "metrics/board.h"

#include <utility>

// WrittenPollMs runs parallel to Now.Tasks and both keep this size, as the other methods index
// them by the same i. Index tells tasks of one name apart by counting the earlier ones: names A,
// B, A get 0, 0, 1.
MetricsBoard::MetricsBoard(const std::vector<Task>& tasks, std::string version, int64_t startMs)
    : WrittenPollMs(tasks.size(), startMs) {
  Now.Version = std::move(version);
  Now.StartMs = startMs;
  Now.Tasks.resize(tasks.size());
  for (size_t i = 0; i < tasks.size(); i++) {
    TaskFigures& t = Now.Tasks[i];
    t.Name = tasks[i].Name;
    t.Keywords = tasks[i].Keywords;
    t.LastPollMs = startMs;
    for (size_t j = 0; j < i; j++)
      if (tasks[j].Name == t.Name) t.Index++;
  }
}

void MetricsBoard::resumed(size_t i, const TaskCounts& c, int64_t lastPollMs) {
  std::lock_guard<std::mutex> lock(Mu);
  Now.Tasks[i].Counts = c;
  // Both times are set, so the restored value does not look like a poll time that moved; at 0 the
  // start time stays.
  if (lastPollMs > 0) Now.Tasks[i].LastPollMs = WrittenPollMs[i] = lastPollMs;
  Changed = true;
}

void MetricsBoard::polled(size_t i, const TaskCounts& c, bool following, int64_t lastPollMs) {
  std::lock_guard<std::mutex> lock(Mu);
  TaskFigures& t = Now.Tasks[i];
  // A new poll time alone is no change; due weighs it separately.
  if (!(t.Counts == c) || t.Following != following) Changed = true;
  t.Counts = c;
  t.Following = following;
  if (lastPollMs > 0) t.LastPollMs = lastPollMs;
}

bool MetricsBoard::due(const WriterFigures& w) {
  std::lock_guard<std::mutex> lock(Mu);
  if (Changed || !(w == WrittenWriters)) return true;
  // With 5000 written, a last poll at 14999 is not due and one at 15000 is.
  for (size_t i = 0; i < Now.Tasks.size(); i++)
    if (Now.Tasks[i].LastPollMs - WrittenPollMs[i] >= pollTimeRefreshMs) return true;
  return false;
}

Figures MetricsBoard::take(const WriterFigures& w) {
  std::lock_guard<std::mutex> lock(Mu);
  // Cleared as the copy is made, under the same lock, so a poll that comes while the file is being
  // written sets it again and is not lost.
  Changed = false;
  WrittenWriters = w;
  for (size_t i = 0; i < Now.Tasks.size(); i++) WrittenPollMs[i] = Now.Tasks[i].LastPollMs;
  Figures f = Now;
  f.Records = w.Records;
  f.StateWriteFailures = w.StateWriteFailures;
  return f;
}

void MetricsBoard::unwritten() {
  std::lock_guard<std::mutex> lock(Mu);
  // take has already moved the written values forward; setting this flag is enough to make due
  // true whatever they hold.
  Changed = true;
}
