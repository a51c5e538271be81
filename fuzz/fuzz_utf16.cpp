// The tail reader on a UTF-16 file: the mark (little- or big-endian, by the
// first input byte), then random bytes appended in random pieces, split
// anywhere (inside a code unit, between the two of a pair, inside a line
// longer than a block), with polls between them and reads of random
// shortness. Every poll must leave the offset at a code unit just after a
// line feed unit (or just after the mark), never move it back, and read no
// byte of a line it already read; over all polls the lines reported must be
// the complete lines of the whole file that hold the keyword, each
// converted to UTF-8 by the reference conversion, once and in order.
//
// Input: the byte order, then operations, each a byte and its arguments:
//   0-3 append 1 to 64 bytes taken from the input
//   4   append the units of a line feed, a pair's high or low surrogate, or "x"
//   5   append a run of 16 to 4096 units of "a", so lines cross the 4 KiB block
//   6   poll; the next byte sets the longest read (0: whole blocks)
// and a last poll after the input is used up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "scan/utf16.h"
#include "testing/fake_fs.h"
#include "watcher/tail.h"

namespace {

// The file system, counting the bytes read.
struct CountingFs final : fakefs::FakeFs {
  int64_t Read = 0;
  int64_t read(platform::File f, char* buf, size_t len) override {
    int64_t n = fakefs::FakeFs::read(f, buf, len);
    if (n > 0) Read += n;
    return n;
  }
};

struct Collect final : WatchSink {
  std::vector<std::string> Got;
  bool report(const Task&, std::string_view line, int) override {
    Got.emplace_back(line);
    return true;
  }
  void notice(std::string_view) override {}
  void mark(std::string_view) override {}
};

// The keyword is "x" (no other character has it as its lowercase form).
bool holdsKeyword(std::string_view line) {
  return line.find('x') != std::string_view::npos || line.find('X') != std::string_view::npos;
}

// The units of the file's bytes after the mark (a last odd byte dropped).
std::vector<uint16_t> unitsOf(const std::string& bytes, bool big) {
  std::vector<uint16_t> u;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) u.push_back(codeUnit(bytes.data() + i, big));
  return u;
}

// The complete lines of the file holding the keyword, converted by the
// reference; end is set to the byte offset after the last line feed unit.
std::vector<std::string> expected(const std::string& bytes, bool big, int64_t& end) {
  std::vector<uint16_t> units = unitsOf(bytes, big);
  std::vector<std::string> want;
  end = 2;
  size_t from = 0;
  for (size_t i = 0; i < units.size(); i++) {
    if (units[i] != 0x000A) continue;
    std::string line = reference::fromUtf16(
        std::vector<uint16_t>(units.begin() + ptrdiff_t(from), units.begin() + ptrdiff_t(i)));
    if (holdsKeyword(line)) want.push_back(line);
    from = i + 1;
    end = int64_t(2 + 2 * from);
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const bool big = fuzz::takeByte(in) & 1;
  CountingFs fs;
  fs.dir(".");
  std::string content = big ? "\xFE\xFF" : "\xFF\xFE";
  fs.append("u.log", content, 1);
  Task t;
  t.Name = "U";
  t.FilePattern = "u.log";
  t.Keywords = {"x"};
  Collect sink;
  TailReader reader(fs, t, sink);
  Fingerprint fp = startFingerprint();
  int64_t offset = 0;
  std::optional<platform::FileId> id;
  int polls = 0;
  auto unit = [&](uint16_t u) {
    char b[2] = {char(u & 0xFF), char(u >> 8)};
    return big ? std::string{b[1], b[0]} : std::string{b[0], b[1]};
  };
  auto append = [&](const std::string& s) {
    content += s;
    fs.append("u.log", s, 1);
  };
  auto poll = [&](size_t readMax) {
    polls++;
    std::string at = "poll " + std::to_string(polls) + ": ";
    fs.at("u.log").ReadMax = readMax;
    int64_t readBefore = fs.Read;
    TailResult r = reader.readOn("u.log", offset, id, fp);
    if (r.Status != TailStatus::Read) fuzz::fail(at + "the file was not read");
    if (r.Offset < offset) fuzz::fail(at + "the offset went back");
    int64_t end = 0;
    (void)expected(content, big, end);
    if (r.Offset != end)
      fuzz::fail(at + "offset " + std::to_string(r.Offset) + ", expected " + std::to_string(end));
    if (fp.Enc != (big ? TextEncoding::Utf16BE : TextEncoding::Utf16LE))
      fuzz::fail(at + "not read as UTF-16");
    // The file from the offset (and the bytes checked before it, and the
    // mark at the first read) once, no more.
    int64_t most = int64_t(content.size()) - offset + int64_t(fingerprintMax) + 2;
    if (fs.Read - readBefore > most)
      fuzz::fail(at + "read " + std::to_string(fs.Read - readBefore) + " bytes");
    offset = r.Offset;
    id = r.Id;
  };
  while (in.N > 0) {
    uint8_t op = fuzz::takeByte(in) % 7;
    if (op <= 3) {
      append(fuzz::takeBytes(in, 1 + fuzz::takeByte(in) % 64));
    } else if (op == 4) {
      static const uint16_t units[] = {0x000A, 0xD83D, 0xDE00, 'x'};
      append(unit(units[fuzz::takeByte(in) % 4]));
    } else if (op == 5) {
      std::string run;
      for (size_t n = 16 + fuzz::takeU16(in) % 4081; n > 0; n--) run += unit('a');
      append(run);
    } else {
      poll(fuzz::takeByte(in) % 8);
    }
  }
  poll(0);
  int64_t end = 0;
  std::vector<std::string> want = expected(content, big, end);
  if (sink.Got != want) {
    std::string what = "reported";
    for (const std::string& l : sink.Got) what += " [" + fuzz::show(l.substr(0, 80)) + "]";
    what += ", expected";
    for (const std::string& l : want) what += " [" + fuzz::show(l.substr(0, 80)) + "]";
    fuzz::fail(what);
  }
  return 0;
}
