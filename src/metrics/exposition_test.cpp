/*
 * Checks the text that exposition builds from a set of figures, and the label escaping beneath it.
 * One set of sample figures feeds two tests: the first compares the whole output byte by byte, the
 * second parses it line by line as a collector would and checks the format's rules without fixing
 * the wording. A change to a family's name, help text or place therefore has to be made in the
 * expected text too, and a new family also changes the count at the end.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The raw strings show the escaped form as it stands in the file. The case that starts with a
// backslash and an n holds two characters, not a line feed, so only its backslash is doubled.
TEST(Exposition, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"plain", "plain"},
      {R"(C:\logs\app.log)", R"(C:\\logs\\app.log)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\n is not a line feed", R"(\\n is not a line feed)"},
      {"tab\tand\r", "tab\tand\r"},  // the format escapes nothing else
      {"错误 ünï", "错误 ünï"},      // UTF-8 as it is
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeLabel(c.In), c.Out) << c.In;
}

// Two tasks of one name, keywords that need escaping, one written twice and
// one empty.
Figures sample() {
  Figures f;
  f.Version = "2.0.0";
  f.StartMs = 1766052000123;
  TaskFigures a;
  a.Name = R"(Web "front")";
  a.Keywords = {"error", "C:\\x", "error", "", "two\nlines"};
  // In the order of TaskCounts: lines, bytes, switches, errors, then matches by keyword index. The
  // 3 belongs to the first "error" and the 4 to the fifth keyword; the repeated and the empty
  // keyword hold 0 and get no series.
  a.Counts = {10, 500, 2, 1, {3, 0, 0, 0, 4}};
  a.LastPollMs = 1766052010005;
  a.Following = true;
  // Counts stays at its defaults, with Matches empty, so the series for "warn" must still appear,
  // at 0.
  TaskFigures b;
  b.Name = R"(Web "front")";
  b.Index = 2;
  b.Keywords = {"warn"};
  b.LastPollMs = 1766052000123;
  f.Tasks = {a, b};
  f.Records = {{"alerts.log", 2, 1}, {"history.dat", 0, 0}};
  f.StateWriteFailures = 5;
  return f;
}

TEST(Exposition, TheWholeFile) {
  EXPECT_EQ(exposition(sample()), R"(# HELP brantle_build_info Always 1; the version in its label.
# TYPE brantle_build_info gauge
brantle_build_info{version="2.0.0"} 1
# HELP brantle_start_time_seconds When the program started, in seconds since 1970.
# TYPE brantle_start_time_seconds gauge
brantle_start_time_seconds 1766052000.123
# HELP brantle_matches_total Lines reported, by task and by the keyword found first.
# TYPE brantle_matches_total counter
brantle_matches_total{task="Web \"front\"",keyword="error"} 3
brantle_matches_total{task="Web \"front\"",keyword="C:\\x"} 0
brantle_matches_total{task="Web \"front\"",keyword="two\nlines"} 4
brantle_matches_total{task="Web \"front\"",task_index="2",keyword="warn"} 0
# HELP brantle_lines_read_total Complete lines read.
# TYPE brantle_lines_read_total counter
brantle_lines_read_total{task="Web \"front\""} 10
brantle_lines_read_total{task="Web \"front\"",task_index="2"} 0
# HELP brantle_read_bytes_total Bytes of the complete lines read.
# TYPE brantle_read_bytes_total counter
brantle_read_bytes_total{task="Web \"front\""} 500
brantle_read_bytes_total{task="Web \"front\"",task_index="2"} 0
# HELP brantle_file_switches_total Files taken up (new-file notices).
# TYPE brantle_file_switches_total counter
brantle_file_switches_total{task="Web \"front\""} 2
brantle_file_switches_total{task="Web \"front\"",task_index="2"} 0
# HELP brantle_read_errors_total Polls that could not list a directory of the pattern or open the followed file.
# TYPE brantle_read_errors_total counter
brantle_read_errors_total{task="Web \"front\""} 1
brantle_read_errors_total{task="Web \"front\"",task_index="2"} 0
# HELP brantle_last_poll_timestamp_seconds When the task last finished a poll that could read its logs, in seconds since 1970.
# TYPE brantle_last_poll_timestamp_seconds gauge
brantle_last_poll_timestamp_seconds{task="Web \"front\""} 1766052010.005
brantle_last_poll_timestamp_seconds{task="Web \"front\"",task_index="2"} 1766052000.123
# HELP brantle_following 1 while the task follows a file, else 0.
# TYPE brantle_following gauge
brantle_following{task="Web \"front\""} 1
brantle_following{task="Web \"front\"",task_index="2"} 0
# HELP brantle_record_write_failures_total Writes of a record file that failed.
# TYPE brantle_record_write_failures_total counter
brantle_record_write_failures_total{file="alerts.log"} 2
brantle_record_write_failures_total{file="history.dat"} 0
# HELP brantle_record_lines_waiting Lines read whose record could not be written yet.
# TYPE brantle_record_lines_waiting gauge
brantle_record_lines_waiting{file="alerts.log"} 1
brantle_record_lines_waiting{file="history.dat"} 0
# HELP brantle_state_write_failures_total Writes of state.dat that failed.
# TYPE brantle_state_write_failures_total counter
brantle_state_write_failures_total 5
)");
}

// What a collector checks, over a file with awkward names: every series
// comes after its family's HELP and TYPE lines, in one group, each series
// once, every name a valid metric name, every line ended.
TEST(Exposition, FamiliesAreDeclaredOnceBeforeTheirSeriesAndNoSeriesRepeats) {
  Figures f = sample();
  // A third task of the same name: only its task_index of 3 keeps its series apart from those of
  // the first.
  f.Tasks.push_back(f.Tasks[0]);
  f.Tasks.back().Index = 3;
  std::string text = exposition(f);
  // Checked on the text itself, since getline returns a last line the same way with or without its
  // line feed.
  ASSERT_EQ(text.back(), '\n');
  std::istringstream in(text);
  std::string line, family;
  std::set<std::string> families, series;
  std::map<std::string, int> declared;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The heading prefix is 7 characters long; the name runs from there to the next space.
      family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(families.insert(family).second) << "family declared twice: " << family;
      declared[family] = 1;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      EXPECT_EQ(line.substr(7, family.size() + 1), family + " ") << line;
      // Skips the 7 characters of the prefix, the name and one space.
      std::string type = line.substr(8 + family.size());
      EXPECT_TRUE(type == "counter" || type == "gauge") << line;
      // Holds both ways: every counter's name ends in _total, and no gauge's does.
      EXPECT_EQ(type == "counter", family.size() > 6 && family.substr(family.size() - 6) == "_total") << line;
      declared[family] = 2;
      continue;
    }
    std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, family) << "a series outside its family: " << line;
    EXPECT_EQ(declared[family], 2) << "no TYPE before " << line;
    for (char c : name) EXPECT_TRUE(isalnum((unsigned char)c) || c == '_') << name;
    // Cut at the last space, not the first, because a label value such as Web "front" holds a
    // space itself. What remains is name and labels, which identify the series.
    std::string key = line.substr(0, line.rfind(' '));
    EXPECT_TRUE(series.insert(key).second) << "series twice: " << line;
  }
  EXPECT_EQ(families.size(), 12u);
}

}  // namespace
