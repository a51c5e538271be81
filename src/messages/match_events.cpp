// The rate limit of a service's match events and the texts they carry.
#include "messages/match_events.h"

#include <mutex>

#include "messages/messages.h"
#include "platform/platform.h"

void endWindows(MatchLimit& limit, int64_t nowMs, LeftOutCounts& ended) {
  for (auto w = limit.Open.begin(); w != limit.Open.end();) {
    if (nowMs - w->second.StartMs < matchWindowMs) {
      ++w;
      continue;
    }
    if (w->second.LeftOut > 0) ended.emplace_back(w->first, w->second.LeftOut);
    w = limit.Open.erase(w);
  }
}

void endAllWindows(MatchLimit& limit, LeftOutCounts& ended) {
  for (const auto& [task, w] : limit.Open)
    if (w.LeftOut > 0) ended.emplace_back(task, w.LeftOut);
  limit.Open.clear();
}

bool admitMatch(MatchLimit& limit, std::string_view task, int64_t nowMs, LeftOutCounts& ended) {
  endWindows(limit, nowMs, ended);
  auto [w, opened] = limit.Open.try_emplace(std::string(task), MatchLimit::Window{nowMs, 0});
  if (!opened) w->second.LeftOut++;
  return opened;
}

namespace {

// Shared by every task's worker and the main thread.
std::mutex limitMu;
MatchLimit limit;

void writeCounts(const LeftOutCounts& ended) {
  thread_local std::vector<std::string_view> parts;
  for (const auto& [task, n] : ended) {
    std::string count = std::to_string(n);
    templateParts(T("matchsummary"), {count, task}, parts);
    platform::writeMessageParts(messageKind("matchsummary"), parts.data(), parts.size());
  }
}

}  // namespace

void writeMatchEvent(std::string_view task, std::string_view keyword, std::string_view file) {
  LeftOutCounts ended;
  bool admitted;
  {
    std::lock_guard<std::mutex> lock(limitMu);
    admitted = admitMatch(limit, task, platform::monotonicMs(), ended);
  }
  writeCounts(ended);
  if (!admitted) return;
  thread_local std::vector<std::string_view> parts;
  templateParts(T("matchevent"), {task, keyword, file}, parts);
  platform::writeMessageParts(messageKind("matchevent"), parts.data(), parts.size());
}

void writeEndedWindows() {
  LeftOutCounts ended;
  {
    std::lock_guard<std::mutex> lock(limitMu);
    endWindows(limit, platform::monotonicMs(), ended);
  }
  writeCounts(ended);
}

void writePendingCounts() {
  LeftOutCounts ended;
  {
    std::lock_guard<std::mutex> lock(limitMu);
    endAllWindows(limit, ended);
  }
  writeCounts(ended);
}
