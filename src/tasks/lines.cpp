// The line reader: one buffer that starts at 4 KiB and doubles while a line
// does not fit, up to 64 KiB.
#include "tasks/lines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/utf16.h"

namespace {

constexpr size_t utf8MarkSize = 3;

// What the line reader reads: the file's bytes, or, after a UTF-16 mark
// when marks are honoured, its text converted to UTF-8, a block at a time.
class Source {
 public:
  Source(platform::File f, Utf16Mark mark) : F(f) {
    if (mark == Utf16Mark::Ignored) return;
    // The first three bytes, or as many as there are: a UTF-16 mark and
    // the first byte of its text, or a UTF-8 mark (Notepad's "UTF-8 with
    // BOM"), or bytes of the first line, given back as they are.
    char first[utf8MarkSize];
    size_t got = 0;
    while (got < utf8MarkSize) {
      int64_t n = platform::readFile(F, first + got, utf8MarkSize - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    Enc = got >= utf16MarkSize ? encodingOf(uint8_t(first[0]), uint8_t(first[1])) : TextEncoding::Bytes;
    if (isUtf16(Enc)) {
      Carry = got - utf16MarkSize;
      std::memcpy(Raw, first + utf16MarkSize, Carry);
    } else if (got != utf8MarkSize || std::memcmp(first, "\xEF\xBB\xBF", utf8MarkSize) != 0) {
      Out.assign(first, got);
    }
  }

  // Up to room bytes into out; 0 at the end or after a read error. Bytes
  // are read straight into out, after the first ones read for the mark.
  int64_t read(char* out, size_t room) {
    if (At == Out.size()) {
      if (!isUtf16(Enc)) return platform::readFile(F, out, room);
      if (!fill()) return 0;
    }
    size_t n = std::min(room, Out.size() - At);
    std::memcpy(out, Out.data() + At, n);
    At += n;
    return int64_t(n);
  }

 private:
  // Makes more UTF-16 text ready in Out, as UTF-8; false at the end.
  bool fill() {
    Out.clear();
    At = 0;
    const bool big = Enc == TextEncoding::Utf16BE;
    while (Out.empty() && !End) {
      int64_t n = platform::readFile(F, Raw + Carry, blockSize);
      End = n <= 0;
      size_t have = Carry + (End ? 0 : size_t(n));
      // A high surrogate last waits for its partner, unless nothing follows.
      size_t units = End ? have / 2 : completeUnits(Raw, have, big);
      Out.resize(units * utf8PerUnit);
      Out.resize(utf16ToUtf8(Raw, units, big, Out.data()));
      Carry = have - 2 * units;  // half a unit at the end of the file is not text
      std::memmove(Raw, Raw + 2 * units, Carry);
    }
    return !Out.empty();
  }

  static constexpr size_t blockSize = 4096;
  platform::File F;
  TextEncoding Enc = TextEncoding::Bytes;
  std::string Out;  // text ready to be read, from At on: the first bytes, or converted text
  size_t At = 0;
  bool End = false;
  char Raw[blockSize + 3] = {};  // UTF-16 read, after the bytes carried over
  size_t Carry = 0;
};

void deliver(const char* p, size_t n, const std::function<void(std::string_view)>& onLine) {
  if (n > 0 && p[n - 1] == '\r') n--;
  onLine(std::string_view(p, n));
}

}  // namespace

void readLines(std::string_view path, const std::function<void(std::string_view)>& onLine, Utf16Mark mark) {
  platform::File f = platform::openFile(path, platform::OpenMode::Read);
  if (!platform::isOpen(f)) return;
  Source src(f, mark);
  std::vector<char> buf(4096);
  size_t start = 0, end = 0;  // unconsumed bytes are buf[start, end)
  bool eof = false;
  for (;;) {
    // Deliver every complete line in the buffer.
    while (start < end) {
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + start, '\n', end - start));
      if (!nl) break;
      size_t len = size_t(nl - (buf.data() + start));
      deliver(buf.data() + start, len, onLine);
      start += len + 1;
    }
    if (eof) {
      if (start < end) deliver(buf.data() + start, end - start, onLine);
      break;
    }
    // Make room for more of the pending line.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
    }
    if (end == buf.size()) {
      if (buf.size() > maxLineLength) break;  // a line of 64 KiB or more
      buf.resize(buf.size() * 2);
    }
    int64_t n = src.read(buf.data() + end, buf.size() - end);
    if (n <= 0) {
      eof = true;
      continue;
    }
    end += size_t(n);
  }
  platform::closeFile(f);
}
