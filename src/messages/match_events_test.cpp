#include "messages/match_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/messages.h"

namespace {

// One step of a service's life on a made-up clock: a match of a task, the
// main thread's once-a-second look (Task empty), or the stop (Task "stop").
struct Step {
  int64_t AtMs;
  std::string Task;
  bool Written;              // for a match: whether its event is written
  LeftOutCounts Ended = {};  // the count events written at this step
};

void play(const char* what, const std::vector<Step>& steps) {
  MatchLimit limit;
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& s = steps[i];
    LeftOutCounts ended;
    if (s.Task == "stop") {
      endAllWindows(limit, ended);
    } else if (s.Task.empty()) {
      endWindows(limit, s.AtMs, ended);
    } else {
      EXPECT_EQ(admitMatch(limit, s.Task, s.AtMs, ended), s.Written) << what << ", step " << i;
    }
    EXPECT_EQ(ended, s.Ended) << what << ", step " << i;
  }
}

TEST(MatchEvents, OnePerTaskPerMinuteThenACount) {
  play("a second match within the minute is counted, the count written when the minute ends",
       {{0, "Web", true}, {59999, "Web", false}, {59999, "", false}, {60000, "", false, {{"Web", 1}}}});
  play("tasks have windows of their own", {{0, "Web", true},
                                           {10, "DB", true},
                                           {20, "Web", false},
                                           {30, "DB", false},
                                           {40, "DB", false},
                                           {60005, "", false, {{"Web", 1}}},
                                           {60010, "", false, {{"DB", 2}}}});
  play("a window without a left-out match ends without a count",
       {{0, "Web", true}, {60000, "", false}, {60001, "Web", true}});
  play("a match after the minute, before the look: the count first, then its own event",
       {{0, "Web", true}, {1, "Web", false}, {60500, "Web", true, {{"Web", 1}}}, {61000, "", false}});
  play(
      "the minute runs from the written event, not from the last match",
      {{0, "Web", true}, {50000, "Web", false}, {100000, "Web", true, {{"Web", 1}}}, {110000, "Web", false}});
}

TEST(MatchEvents, TheStopWritesTheCountsOfWindowsStillOpen) {
  play("five matches, then a stop within the minute: the four left out are counted",
       {{0, "Web", true},
        {1, "Web", false},
        {2, "Web", false},
        {3, "Web", false},
        {4, "Web", false},
        {5, "stop", false, {{"Web", 4}}}});
  play("every open window with matches left out, and only those", {{0, "Web", true},
                                                                   {1, "DB", true},
                                                                   {2, "DB", false},
                                                                   {3, "Mail", true},
                                                                   {4, "stop", false, {{"DB", 1}}}});
  play("a window that ended and was counted is not counted again at the stop",
       {{0, "Web", true}, {1, "Web", false}, {60000, "", false, {{"Web", 1}}}, {60001, "stop", false}});
  play("after the stop nothing is left open",
       {{0, "Web", true}, {1, "Web", false}, {2, "stop", false, {{"Web", 1}}}, {3, "stop", false}});
}

// 100 matches in one minute: the match event and one count event, which
// says 99.
TEST(MatchEvents, AHundredMatchesInAMinuteGiveTwoEvents) {
  MatchLimit limit;
  LeftOutCounts ended;
  int written = 0;
  for (int64_t i = 0; i < 100; i++) written += admitMatch(limit, "Web", i * 500, ended) ? 1 : 0;
  endWindows(limit, 60000, ended);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(ended, (LeftOutCounts{{"Web", 99}}));
}

// The writer of the events on a made-up clock, what it writes kept as
// "kind: text".
int64_t fakeNowMs = 0;
std::vector<std::string> written;

int64_t fakeClock() { return fakeNowMs; }

void keep(platform::MessageKind kind, const std::string_view* parts, size_t count) {
  std::string text = std::to_string(int(kind)) + ": ";
  for (size_t i = 0; i < count; i++) text += parts[i];
  written.push_back(text);
}

// One step of the writer's life: a match of a task at AtMs, the main
// thread's look (Task empty) or the stop (Task "stop"), and every event
// written at that step.
struct WriterStep {
  int64_t AtMs;
  std::string Task;
  std::vector<std::string> Events;
};

std::string event(const std::string& task) {
  return "4:   [MATCH] [" + task + "] Key [ERROR] in " + task + ".log: see alerts.log";
}
std::string count(const std::string& task, int n) {
  return "6: " + std::to_string(n) + " more matches of task " + task + " in the last minute: see alerts.log";
}

void playWriter(const char* what, const std::vector<WriterStep>& steps) {
  std::string savedLang = lang;
  lang = "en";
  MatchEventLog log;
  log.NowMs = fakeClock;
  log.Write = keep;
  for (size_t i = 0; i < steps.size(); i++) {
    const WriterStep& s = steps[i];
    fakeNowMs = s.AtMs;
    written.clear();
    if (s.Task == "stop") writePendingCounts(log);
    else if (s.Task.empty()) writeEndedWindows(log);
    else writeMatchEvent(log, s.Task, "ERROR", s.Task + ".log");
    EXPECT_EQ(written, s.Events) << what << ", step " << i;
  }
  lang = savedLang;
}

// What the service writes, on its clock: a count event is written by
// whichever comes first after its window ends, a match of any task (let
// through or not), the main thread's look or the stop, and only once.
TEST(MatchEventWriter, EveryEndedWindowIsCountedOnce) {
  playWriter("a match left out still writes the count of another task's window it found ended",
             {{0, "Web", {event("Web")}},
              {10, "Web", {}},
              {30000, "DB", {event("DB")}},
              {65000, "DB", {count("Web", 1)}},
              {65500, "", {}},
              {90000, "", {count("DB", 1)}}});
  playWriter("a match let through: the count of the window it ended first, then its own event",
             {{0, "Web", {event("Web")}},
              {1, "Web", {}},
              {2, "Web", {}},
              {60001, "Web", {count("Web", 2), event("Web")}},
              {60002, "", {}}});
  playWriter("the look writes the counts that ended, no match needed; the stop those still open",
             {{0, "Web", {event("Web")}},
              {5, "Web", {}},
              {20000, "DB", {event("DB")}},
              {20001, "DB", {}},
              {20002, "DB", {}},
              {60000, "", {count("Web", 1)}},
              {60001, "stop", {count("DB", 2)}},
              {60002, "stop", {}}});
}

}  // namespace
