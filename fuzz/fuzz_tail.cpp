// The tail reader on a real file: random content appended in random pieces
// between polls, the file cut shorter, the reader taking the file up at its
// current size (as a task does at a switch), and the file renamed away with
// a new one made under its name (as a rotation does). A model of the file
// says what each poll must do: start at the offset, or at 0 when the file is
// now shorter than the offset or no longer holds, just before the offset,
// the bytes the reader last read there (also when it is exactly as long as
// the offset); report every complete line after it
// that holds the keyword, once and in order, and no incomplete line; return
// the offset just after the last line feed read (the start when there is
// none). A line longer than the reader's bound (taken from the input, small
// so that lines cross it often) is reported as its first part, cut back to
// the start of a character the bound cuts, and the count of the bytes left
// out; it is found by the keyword anywhere in it. The reader is told the
// end of each poll. It keeps no incomplete line from one poll to the next
// here (its threshold is set past any file an input makes): a line kept is
// trusted by the bytes at the ends of what was read, and a file cut inside
// it and written on past it may differ from it in between, which this model
// does not allow for (tail_test.cpp tests the keeping). A file to be read from 0 must first be told cut, with
// nothing read. After a rename the name must be told to name another file, the renamed one must be found by
// its identity and read to its last complete line, and the new one is then read from its start.
//
// Input: the bound (a byte: 16 times it, plus 1), then a sequence of
// operations, each a byte and its arguments:
//   0-2 append 1 to 64 bytes taken from the input
//   3   append a run of 16 to 4096 bytes without a line feed ("x" then "a"s),
//       so lines cross the reader's 4 KiB block
//   4   append "\n", "\r\n", "\r" or a NUL byte
//   5   poll
//   6   cut the file to a fraction of its size
//   7   take the file up: the offset becomes its size
//   8   rename the file away and start a new one under its name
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
#include "testing/utf_reference.h"
#include "watcher/followed.h"
#include "watcher/tail.h"

namespace {

namespace fs = std::filesystem;

// The reader's sink: every line it reports is collected in Into.
struct Collect final : WatchSink {
  std::vector<std::string>* Into = nullptr;
  bool report(const Task&, std::string_view line, int) override {
    Into->emplace_back(line);
    return true;
  }
  void notice(std::string_view) override {}
  void mark(std::string_view) override {}
};

// The reader, and where its reports go. An input makes a file of at most
// about 2 MiB (runs of 4096 bytes for two bytes of input): no line of it
// reaches the threshold for keeping it.
constexpr size_t neverKept = size_t{1} << 40;
struct Reader {
  Collect Sink;
  TailReader R;
  Reader(const Task& t, size_t bound) : R(platform::nativeFileSystem(), t, Sink, bound, neverKept) {}
};
void hookReports(Reader& st, std::vector<std::string>& into) { st.Sink.Into = &into; }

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

std::string movedFile() { return workFile() + ".1"; }

struct Model {
  std::string Content;  // what the file holds
  // The followed file as the watch loop keeps it: the reader's offset and
  // fingerprint, and the file the offset was reached in, as the reader
  // reported it (none after a take-up). Between renames the file is only
  // appended to or cut, so the reader must find it the same file. Its
  // invariants must hold after every poll.
  Followed F;
  // The bytes before the offset as the last read saw them; unknown after a
  // take-up.
  std::optional<std::string> Before;
  std::optional<std::string> Moved;  // what the renamed file holds, until it is read
  int Polls = 0;
  size_t Bound = 0;
};

// Where the reader must start in content: at the offset unless the file is
// shorter, or holds other bytes before it than were read there.
int64_t expectedStart(const Model& m, const std::string& content) {
  int64_t size = int64_t(content.size());
  int64_t offset = m.F.offset();
  if (size < offset) return 0;
  if (!m.Before) return offset;
  size_t n = m.Before->size();
  return content.compare(size_t(offset) - n, n, *m.Before) == 0 ? offset : 0;
}

// A line as it is reported: whole within the bound; else up to the bound,
// less the first bytes of a character the bound cuts, and the mark.
std::string shown(std::string_view line, size_t bound) {
  if (line.size() <= bound) return std::string(line);
  size_t keep = bound;
  for (const reference::Span& c : reference::chars(line))
    if (c.At < bound && c.At + c.Len > bound) keep = c.At;
  return std::string(line.substr(0, keep)) + "... [" + std::to_string(line.size() - keep) +
         " bytes left out]";
}

// The complete lines of content from start that hold the keyword, as they
// are reported, and the offset after the last one.
int64_t expectedLines(const std::string& content, int64_t start, size_t bound,
                      std::vector<std::string>& want) {
  int64_t end = start;
  for (size_t from = size_t(start);;) {
    size_t nl = content.find('\n', from);
    if (nl == std::string::npos) break;
    std::string_view line(content.data() + from, nl - from);
    if (holdsKeyword(line)) want.push_back(shown(line, bound));
    end = int64_t(nl + 1);
    from = nl + 1;
  }
  return end;
}

void checkReports(const std::string& at, const std::vector<std::string>& got,
                  const std::vector<std::string>& want) {
  if (got == want) return;
  std::string what = at + "reported";
  for (const std::string& l : got) what += " [" + fuzz::show(l.substr(0, 100)) + "]";
  what += ", expected";
  for (const std::string& l : want) what += " [" + fuzz::show(l.substr(0, 100)) + "]";
  fuzz::fail(what);
}

void learn(Model& m, const std::string& content, int64_t offset) {
  size_t n = size_t(offset < int64_t(fingerprintMax) ? offset : int64_t(fingerprintMax));
  m.Before = content.substr(size_t(offset) - n, n);
}

// The renamed file, found by its identity, read from the offset to its last
// complete line; then the new file is taken up from its start.
void drainMoved(Model& m, Reader& st) {
  std::vector<std::string> got;
  hookReports(st, got);
  std::string at = "poll " + std::to_string(m.Polls) + ", the renamed file: ";
  Fingerprint fp = m.F.fingerprint();
  TailResult other = st.R.readOn(workFile(), m.F.offset(), m.F.id(), fp);
  if (other.Status != TailStatus::Other) fuzz::fail(at + "the new file was not told apart");
  std::string dir = std::filesystem::path(workFile()).parent_path().string();
  TailResult r = st.R.readMoved(dir, *m.F.id(), m.F.offset(), fp);
  std::vector<std::string> want;
  if (expectedStart(m, *m.Moved) != m.F.offset()) {
    // Cut before it was renamed: not the file that was read, so nothing of
    // it is read.
    if (r.Status != TailStatus::Missing)
      fuzz::fail(at + "a file with other bytes before the offset was read");
  } else {
    int64_t end = expectedLines(*m.Moved, m.F.offset(), m.Bound, want);
    if (r.Status != TailStatus::Read) fuzz::fail(at + "not found by its identity");
    if (r.Offset != end)
      fuzz::fail(at + "returned offset " + std::to_string(r.Offset) + ", not " + std::to_string(end));
  }
  checkReports(at, got, want);
  if (r.Status == TailStatus::Read) m.F.moved(r.Offset, fp);
  std::error_code ec;
  fs::remove(movedFile(), ec);
  m.Moved.reset();
  m.Before.reset();
  m.F.replaced(*other.Id, 0, Fingerprint{}, std::string(), dir, 0);
}

void poll(Model& m, Reader& st) {
  ++m.Polls;
  if (m.Moved && m.F.id()) drainMoved(m, st);
  int64_t size = int64_t(m.Content.size());
  int64_t start = expectedStart(m, m.Content);
  std::vector<std::string> want;
  int64_t end = expectedLines(m.Content, start, m.Bound, want);

  std::vector<std::string> got;
  hookReports(st, got);
  Fingerprint fp = m.F.fingerprint();
  TailResult r = st.R.readOn(workFile(), m.F.offset(), m.F.id(), fp);
  std::string at = "poll " + std::to_string(m.Polls) + " (file of " + std::to_string(size) +
                   " bytes, offset " + std::to_string(m.F.offset()) + ", start " + std::to_string(start) +
                   "): ";
  if (start != m.F.offset()) {
    // Cut in place: told, nothing read; the watch loop reads it from 0.
    if (r.Status != TailStatus::Cut) fuzz::fail(at + "a file cut in place was not told cut");
    if (!got.empty() || r.Offset != m.F.offset()) fuzz::fail(at + "a file told cut was read");
    m.F.cut();
    fp = m.F.fingerprint();
    r = st.R.readOn(workFile(), 0, r.Id, fp);
  }
  if (r.Status != TailStatus::Read) fuzz::fail(at + "the file was not read");
  checkReports(at, got, want);
  if (r.Offset != end)
    fuzz::fail(at + "returned offset " + std::to_string(r.Offset) + ", not " + std::to_string(end));
  if (r.Offset != start && m.Content[size_t(r.Offset) - 1] != '\n')
    fuzz::fail(at + "the offset does not follow a line feed");
  if (m.F.id() && r.Id != m.F.id()) fuzz::fail(at + "the file was taken for another file");
  m.F.readOn(r.Offset, fp, *r.Id);
  learn(m, m.Content, r.Offset);
  if (!m.F.valid()) fuzz::fail(at + "the followed file's invariants no longer hold");
  st.R.pollEnded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  Task t;
  t.Name = "T";
  t.FilePattern = "*.log";
  t.Keywords = {"x"};
  Model m;
  m.Bound = size_t(fuzz::takeByte(in)) * 16 + 1;
  Reader st(t, m.Bound);
  m.F.takeUp(workFile(), 0, Fingerprint{}, 0);
  writeFile("", "wb");
  while (in.N > 0) {
    uint8_t op = fuzz::takeByte(in) % 9;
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
      case 5: poll(m, st); break;
      case 6: {
        size_t to = m.Content.size() * fuzz::takeByte(in) / 256;
        m.Content.resize(to);
        fs::resize_file(workFile(), to);
        break;
      }
      case 7:
        m.F.takeUp(workFile(), int64_t(m.Content.size()), Fingerprint{}, 0);
        m.Before.reset();
        if (m.Moved) {
          std::error_code ec;
          fs::remove(movedFile(), ec);
          m.Moved.reset();
        }
        break;
      case 8:
        // One renamed file at a time, and only one the reader has read: a
        // file taken up but never read has no identity to look for.
        if (m.Moved || !m.F.id()) break;
        fs::rename(workFile(), movedFile());
        m.Moved = m.Content;
        m.Content.clear();
        writeFile("", "wb");
        break;
    }
    // The model reads bytes: no file here begins with a UTF-16 mark
    // (fuzz_utf16 reads those).
    if (m.Content.size() < 2 && m.Content.size() + add.size() >= 2) {
      std::string head = (m.Content + add).substr(0, 2);
      if (encodingOf(uint8_t(head[0]), uint8_t(head[1])) != TextEncoding::Bytes)
        add[1 - m.Content.size()] = 'y';
    }
    if (!add.empty()) {
      m.Content += add;
      writeFile(add, "ab");
    }
  }
  poll(m, st);
  std::error_code ec;
  fs::remove(movedFile(), ec);
  return 0;
}
