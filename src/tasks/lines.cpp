// The line reader: one buffer that starts at 4 KiB and doubles while a line
// does not fit, up to 64 KiB.
#include "tasks/lines.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

void deliver(const char* p, size_t n, const std::function<void(std::string_view)>& onLine) {
  if (n > 0 && p[n - 1] == '\r') n--;
  onLine(std::string_view(p, n));
}

}  // namespace

void readLines(std::string_view path, const std::function<void(std::string_view)>& onLine) {
  platform::File f = platform::openFile(path, platform::OpenMode::Read);
  if (!platform::isOpen(f)) return;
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
    int64_t n = platform::readFile(f, buf.data() + end, buf.size() - end);
    if (n <= 0) {
      eof = true;
      continue;
    }
    end += size_t(n);
  }
  platform::closeFile(f);
}
