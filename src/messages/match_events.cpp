// The rate limit of a service's match events and the texts they carry.
#include "messages/match_events.h"

#include "messages/messages.h"
#include "platform/platform.h"

void endWindows(MatchLimit& limit, int64_t nowMs, LeftOutCounts& ended) {
  for (auto w = limit.Open.begin(); w != limit.Open.end();) {
    // A window covers 0 to 59999 ms after its match event; at exactly 60000 it has ended.
    if (nowMs - w->second.StartMs < matchWindowMs) {
      ++w;
      continue;
    }
    if (w->second.LeftOut > 0) ended.emplace_back(w->first, w->second.LeftOut);
    // erase gives the next window, so this path must not advance w itself. The name and count are
    // copied out before it, as the entry is gone afterwards.
    w = limit.Open.erase(w);
  }
}

void endAllWindows(MatchLimit& limit, LeftOutCounts& ended) {
  for (const auto& [task, w] : limit.Open)
    if (w.LeftOut > 0) ended.emplace_back(task, w.LeftOut);
  limit.Open.clear();
}

bool admitMatch(MatchLimit& limit, std::string_view task, int64_t nowMs, LeftOutCounts& ended) {
  // Must come before the lookup: with a window opened at 0, a match at 60500 would otherwise find
  // the old entry and be counted instead of getting its event.
  endWindows(limit, nowMs, ended);
  // An open window is left as it is, StartMs included, so a steady run of matches cannot prolong
  // it.
  auto [w, opened] = limit.Open.try_emplace(std::string(task), MatchLimit::Window{nowMs, 0});
  if (!opened) w->second.LeftOut++;
  return opened;
}

namespace {

void writeCounts(MatchEventLog& log, const LeftOutCounts& ended) {
  thread_local std::vector<std::string_view> parts;
  for (const auto& [task, n] : ended) {
    std::string count = std::to_string(n);
    // parts holds views into count, which has to live until Write returns.
    templateParts(T("matchsummary"), {count, task}, parts);
    log.Write(messageKind("matchsummary"), parts.data(), parts.size());
  }
}

}  // namespace

MatchEventLog& matchEventLog() {
  static MatchEventLog log;
  return log;
}

void writeMatchEvent(MatchEventLog& log, std::string_view task, std::string_view keyword,
                     std::string_view file) {
  LeftOutCounts ended;
  bool admitted;
  {
    // The lock covers the limit only. ended holds its own copies of the names, so the events go
    // out after it is released and a slow Write does not hold up other workers.
    std::lock_guard<std::mutex> lock(log.Mu);
    admitted = admitMatch(log.Limit, task, log.NowMs(), ended);
  }
  // The windows this match found ended are counted even when the match
  // itself is left out: no later look finds them again.
  writeCounts(log, ended);
  if (!admitted) return;
  thread_local std::vector<std::string_view> parts;
  templateParts(T("matchevent"), {task, keyword, file}, parts);
  log.Write(messageKind("matchevent"), parts.data(), parts.size());
}

void writeEndedWindows(MatchEventLog& log) {
  LeftOutCounts ended;
  {
    std::lock_guard<std::mutex> lock(log.Mu);
    endWindows(log.Limit, log.NowMs(), ended);
  }
  writeCounts(log, ended);
}

void writePendingCounts(MatchEventLog& log) {
  LeftOutCounts ended;
  {
    std::lock_guard<std::mutex> lock(log.Mu);
    endAllWindows(log.Limit, ended);
  }
  writeCounts(log, ended);
}
