// The task file: the line reader (readLines) and the task-line parser
// (parseTaskLine), the two halves of parseTasks, and trimming, against plain
// reference readings of the same rules. (parseTasks itself reads
// "tasks.txt" in the working directory, which a fuzzer cannot change without
// losing its own relative corpus paths.)
//
// Input: a header of four bytes, then the file's content. When the first
// header byte is odd, a run of filler bytes is inserted into the content
// (its length a buffer size of the reader, up to the 64 KiB limit, plus or
// minus up to 128; its position from the last header byte), so lines near
// the length limit and across the reader's buffer sizes are reached without
// huge inputs.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "tasks/lines.h"
#include "tasks/tasks.h"
#include "tasks/trim.h"

namespace {

namespace fs = std::filesystem;

bool whiteSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Trimming: the characters of s, white space dropped from both ends. A byte
// that begins no well-formed sequence is U+FFFD, not white space.
std::string refTrim(std::string_view s) {
  size_t b = s.size(), e = 0;  // the first and the end of the last character that is not white space
  for (size_t i = 0; i < s.size();) {
    reference::Char c = reference::decode(s, i);
    if (!whiteSpace(c.Cp)) {
      if (b == s.size()) b = i;
      e = i + c.Len;
    }
    i += c.Len;
  }
  return b < e ? std::string(s.substr(b, e - b)) : std::string();
}

std::vector<std::string> refSplit(std::string_view s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The lines of a file: cut at each line feed, one carriage return before it
// dropped; a last line without one counts too; a line of 65,536 bytes or
// more (before its line feed) ends the reading, itself not delivered.
std::vector<std::string> refLines(std::string_view content) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < content.size()) {
    size_t nl = content.find('\n', from);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    if (end - from >= 65536) break;
    std::string line(content.substr(from, end - from));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

bool refTask(std::string_view line, Task& t) {
  std::string l = refTrim(line);
  if (l.empty() || l[0] == '#') return false;
  std::vector<std::string> f = refSplit(l, '|');
  if (f.size() < 3) return false;
  t.Name = refTrim(f[0]);
  t.FilePattern = refTrim(f[1]);
  t.Keywords.clear();
  for (const std::string& k : refSplit(refTrim(f[2]), ',')) t.Keywords.push_back(refTrim(k));
  return true;
}

std::string showTask(const Task& t) {
  std::string s = "{" + fuzz::show(t.Name) + " | " + fuzz::show(t.FilePattern) + " |";
  for (const std::string& k : t.Keywords) s += " [" + fuzz::show(k) + "]";
  return s + "}";
}

bool sameTask(const Task& a, const Task& b) {
  return a.Name == b.Name && a.FilePattern == b.FilePattern && a.Keywords == b.Keywords;
}

const std::string& workFile() { return fuzz::workFile("tasks.txt"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  uint8_t flags = fuzz::takeByte(in);
  static const size_t sizes[] = {0, 4096, 8192, 16384, 32768, 65536};
  size_t base = sizes[fuzz::takeByte(in) % 6];
  int delta = int8_t(fuzz::takeByte(in));
  uint8_t where = fuzz::takeByte(in);
  std::string content = fuzz::takeRest(in);
  if ((flags & 1) && int64_t(base) + delta > 0) {
    size_t at = where % (content.size() + 1);
    content.insert(at, std::string(size_t(int64_t(base) + delta), (flags & 2) ? ' ' : 'a'));
  }

  // Each line's parse, on its own: the reference and parseTaskLine agree on
  // whether it is a task and on every field.
  std::vector<std::string> lines = refLines(content);
  for (const std::string& line : lines) {
    Task r, got;
    bool isTask = refTask(line, r);
    if (parseTaskLine(line, got) != isTask)
      fuzz::fail("parseTaskLine(" + fuzz::show(line) + ") says " + (isTask ? "no task" : "a task"));
    if (isTask && !sameTask(r, got))
      fuzz::fail("parseTaskLine(" + fuzz::show(line) + ") gives " + showTask(got) + ", not " + showTask(r));
    std::string tr = refTrim(line);
    if (trim(line) != tr)
      fuzz::fail("trim(" + fuzz::show(line) + ") gives " + fuzz::show(trim(line)) + ", not " +
                 fuzz::show(tr));
  }

  {
    std::ofstream out(workFile(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
  }
  // The line reader delivers exactly the reference lines.
  std::vector<std::string> got;
  readLines(workFile(), [&](std::string_view l) { got.emplace_back(l); });
  if (got != lines) {
    size_t i = 0;
    while (i < got.size() && i < lines.size() && got[i] == lines[i]) i++;
    fuzz::fail("readLines: " + std::to_string(got.size()) + " lines, not " + std::to_string(lines.size()) +
               "; first difference at line " + std::to_string(i) + ": " +
               (i < got.size() ? fuzz::show(got[i].substr(0, 80)) : "(none)") + " vs " +
               (i < lines.size() ? fuzz::show(lines[i].substr(0, 80)) : "(none)"));
  }
  return 0;
}
