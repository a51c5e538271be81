// The text exposition format: families in a fixed order, each with its HELP
// and TYPE lines, then its series.
#include "metrics/exposition.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace {

// Writes the two heading lines of a family. A call must come right before the samples of that
// name, with no other family between, and only once per name. The help text goes out unescaped, so
// it has to be free of line feeds and backslashes.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// One series line: name{labels} value. labels is "" or a list of
// key="escaped value" pairs joined by commas.
void sample(std::string& out, const char* name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

// Appends one pair to the labels gathered so far; the comma depends on whether the string is still
// empty, so each series must start from its own string. Callers pass raw text, as the value is
// escaped here: escaping it before would double every backslash.
void label(std::string& labels, const char* key, std::string_view value) {
  if (!labels.empty()) labels += ',';
  labels += key;
  labels += "=\"";
  labels += escapeLabel(value);
  labels += '"';
}

// Index 1 adds no task_index: a name used once has the plain label, and the second task named web
// becomes task="web",task_index="2".
std::string taskLabels(const TaskFigures& t) {
  std::string l;
  label(l, "task", t.Name);
  if (t.Index > 1) label(l, "task_index", std::to_string(t.Index));
  return l;
}

// Seconds with milliseconds: 1766052000.123.
std::string seconds(int64_t ms) {
  // The remainder is padded to three digits: 1766052010005 gives 1766052010 and 5, written
  // 1766052010.005, where an unpadded 5 would read as half a second. ms must not be negative, as
  // the remainder would carry its own sign.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return buf;
}

using TaskValue = std::string (*)(const TaskFigures&);

// value is a plain function pointer, so a lambda passed here cannot capture. With no tasks the
// heading lines are still written.
void perTask(std::string& out, const Figures& f, const char* name, const char* type, const char* help,
             TaskValue value) {
  family(out, name, type, help);
  for (const TaskFigures& t : f.Tasks) sample(out, name, taskLabels(t), value(t));
}

void matches(std::string& out, const Figures& f) {
  const char* name = "brantle_matches_total";
  family(out, name, "counter", "Lines reported, by task and by the keyword found first.");
  for (const TaskFigures& t : f.Tasks) {
    std::string base = taskLabels(t);
    // k indexes both the keyword list and Counts.Matches, so a skipped keyword still uses up its
    // number. With error, C:\x, error, an empty one and a fifth, the series come from k = 0, 1 and
    // 4.
    for (size_t k = 0; k < t.Keywords.size(); k++) {
      const std::string& kw = t.Keywords[k];
      // The first of equal keywords is the one found; an empty one never is.
      if (kw.empty() || std::find(t.Keywords.begin(), t.Keywords.begin() + std::ptrdiff_t(k), kw) !=
                            t.Keywords.begin() + std::ptrdiff_t(k))
        continue;
      std::string l = base;
      label(l, "keyword", kw);
      // countMatch grows Matches only as far as the highest keyword that matched, so a k past its
      // end means no match yet and reads as 0.
      uint64_t n = k < t.Counts.Matches.size() ? t.Counts.Matches[k] : 0;
      sample(out, name, l, std::to_string(n));
    }
  }
}

// One family with a sample per record file, the figure read by field.
void perFile(std::string& out, const Figures& f, const char* name, const char* type, const char* help,
             uint64_t RecordFileFigures::*field) {
  family(out, name, type, help);
  for (const RecordFileFigures& r : f.Records) {
    std::string l;
    label(l, "file", r.File);
    sample(out, name, l, std::to_string(r.*field));
  }
}

// Two passes over the same record files, because all series of one family must stand together.
void records(std::string& out, const Figures& f) {
  perFile(out, f, "brantle_record_write_failures_total", "counter", "Writes of a record file that failed.",
          &RecordFileFigures::FailedWrites);
  perFile(out, f, "brantle_record_lines_waiting", "gauge",
          "Lines read whose record could not be written yet.", &RecordFileFigures::LinesWaiting);
}

}  // namespace

std::string escapeLabel(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // One pass over the input, so a backslash added for a quote or line feed is not itself escaped
  // again.
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exposition(const Figures& f) {
  std::string out;
  std::string v;
  label(v, "version", f.Version);
  family(out, "brantle_build_info", "gauge", "Always 1; the version in its label.");
  sample(out, "brantle_build_info", v, "1");
  family(out, "brantle_start_time_seconds", "gauge", "When the program started, in seconds since 1970.");
  sample(out, "brantle_start_time_seconds", "", seconds(f.StartMs));
  matches(out, f);
  perTask(out, f, "brantle_lines_read_total", "counter", "Complete lines read.",
          [](const TaskFigures& t) { return std::to_string(t.Counts.LinesRead); });
  perTask(out, f, "brantle_read_bytes_total", "counter", "Bytes of the complete lines read.",
          [](const TaskFigures& t) { return std::to_string(t.Counts.BytesRead); });
  perTask(out, f, "brantle_file_switches_total", "counter", "Files taken up (new-file notices).",
          [](const TaskFigures& t) { return std::to_string(t.Counts.FileSwitches); });
  perTask(out, f, "brantle_read_errors_total", "counter",
          "Polls that could not list a directory of the pattern or open the followed file.",
          [](const TaskFigures& t) { return std::to_string(t.Counts.ReadErrors); });
  perTask(out, f, "brantle_last_poll_timestamp_seconds", "gauge",
          "When the task last finished a poll that could read its logs, in seconds since 1970.",
          [](const TaskFigures& t) { return seconds(t.LastPollMs); });
  perTask(out, f, "brantle_following", "gauge", "1 while the task follows a file, else 0.",
          [](const TaskFigures& t) { return std::string(t.Following ? "1" : "0"); });
  records(out, f);
  family(out, "brantle_state_write_failures_total", "counter", "Writes of state.dat that failed.");
  sample(out, "brantle_state_write_failures_total", "", std::to_string(f.StateWriteFailures));
  return out;
}
