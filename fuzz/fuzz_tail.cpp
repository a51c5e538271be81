// The tail reader on a real file: random content appended in random pieces
// between polls, the file cut shorter, the reader taking the file up at its
// current size (as a task does at a switch). A model of the file says what
// each poll must do: start at the offset, or at 0 when the file is now
// shorter than the offset; report every complete line after it that holds
// the keyword, once and in order, and no incomplete line; return the offset
// just after the last line feed read (the start when there is none). The
// file is never replaced, so each poll must find the file of the poll
// before.
//
// Input: a sequence of operations, each a byte and its arguments:
//   0-2 append 1 to 64 bytes taken from the input
//   3   append a run of 16 to 4096 bytes without a line feed ("x" then "a"s),
//       so lines cross the reader's 4 KiB block
//   4   append "\n", "\r\n", "\r" or a NUL byte
//   5   poll
//   6   cut the file to a fraction of its size
//   7   take the file up: the offset becomes its size
// and a last poll after the input is used up.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "watcher/tail.h"

namespace {

namespace fs = std::filesystem;

// The reader's report hook, the one place that knows its shape: every line
// it reports is collected here.
void collectReport(void* ctx, const Task&, std::string_view line, int) {
  static_cast<std::vector<std::string>*>(ctx)->emplace_back(line);
}
void hookReports(TailState& st, std::vector<std::string>& into) {
  st.Report = collectReport;
  st.ReportCtx = &into;
}

const std::string& workFile() { return fuzz::workFile("tail.log"); }

void writeFile(const std::string& data, const char* mode) {
  std::FILE* f = std::fopen(workFile().c_str(), mode);
  if (!f) fuzz::fail("cannot open " + workFile());
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) fuzz::fail("cannot write");
  std::fclose(f);
}

// The keyword is "x": a line is reported when it holds "x" or "X" (no other
// character has "x" as its lowercase form, and the byte 0x78 is always a
// character of its own).
bool holdsKeyword(std::string_view line) {
  return line.find('x') != std::string_view::npos || line.find('X') != std::string_view::npos;
}

struct Model {
  std::string Content;  // what the file holds
  int64_t Offset = 0;   // the reader's offset
  // The file the offset was reached in, as the reader reported it; none
  // after a take-up. The file is only ever appended to or cut, never
  // replaced, so the reader must always find it the same file.
  std::optional<platform::FileId> Id;
  int Polls = 0;
};

void poll(Model& m, const Task& t, TailState& st) {
  int64_t size = int64_t(m.Content.size());
  int64_t start = size < m.Offset ? 0 : m.Offset;
  std::vector<std::string> want;
  int64_t end = start;
  for (size_t from = size_t(start);;) {
    size_t nl = m.Content.find('\n', from);
    if (nl == std::string::npos) break;
    std::string_view line(m.Content.data() + from, nl - from);
    if (holdsKeyword(line)) want.emplace_back(line);
    end = int64_t(nl + 1);
    from = nl + 1;
  }

  std::vector<std::string> got;
  hookReports(st, got);
  TailResult r = tailFile(workFile(), m.Offset, m.Id, t, st);
  std::string at = "poll " + std::to_string(++m.Polls) + " (file of " + std::to_string(size) +
                   " bytes, offset " + std::to_string(m.Offset) + ", start " + std::to_string(start) + "): ";
  if (!r.Opened) fuzz::fail(at + "the file did not open");
  if (got != want) {
    std::string what = at + "reported";
    for (const std::string& l : got) what += " [" + fuzz::show(l.substr(0, 100)) + "]";
    what += ", expected";
    for (const std::string& l : want) what += " [" + fuzz::show(l.substr(0, 100)) + "]";
    fuzz::fail(what);
  }
  if (r.Offset != end)
    fuzz::fail(at + "returned offset " + std::to_string(r.Offset) + ", not " + std::to_string(end));
  if (r.Offset != start && m.Content[size_t(r.Offset) - 1] != '\n')
    fuzz::fail(at + "the offset does not follow a line feed");
  if (m.Id && r.Id != m.Id) fuzz::fail(at + "the file was taken for another file");
  m.Offset = r.Offset;
  m.Id = r.Id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  t.Keywords = {"x"};
  TailState st = makeTailState(t);
  Model m;
  writeFile("", "wb");
  while (in.N > 0) {
    uint8_t op = fuzz::takeByte(in) % 8;
    std::string add;
    switch (op) {
      case 0:
      case 1:
      case 2: add = fuzz::takeBytes(in, fuzz::takeByte(in) % 64 + 1); break;
      case 3: add = "x" + std::string((fuzz::takeByte(in) + 1) * 16 - 1, 'a'); break;
      case 4: {
        static const char* ends[] = {"\n", "\r\n", "\r", ""};
        uint8_t k = fuzz::takeByte(in) % 4;
        add = k == 3 ? std::string(1, '\0') : std::string(ends[k]);
        break;
      }
      case 5: poll(m, t, st); break;
      case 6: {
        size_t to = m.Content.size() * fuzz::takeByte(in) / 256;
        m.Content.resize(to);
        fs::resize_file(workFile(), to);
        break;
      }
      case 7:
        m.Offset = int64_t(m.Content.size());
        m.Id.reset();
        break;
    }
    if (!add.empty()) {
      m.Content += add;
      writeFile(add, "ab");
    }
  }
  poll(m, t, st);
  releaseBuffer(st.Pending);
  return 0;
}
