// The realloc-grown line buffer.
#include "watcher/line_buffer.h"

#include <cassert>
#include <cstring>

namespace {

// The first capacity: one read block, so a line that crosses one block
// boundary usually needs no second growth.
constexpr size_t firstCap = 4096;

}  // namespace

char* reserveBytes(LineBuffer& b, size_t n) {
  if (b.Size + n + scanSlack > b.Cap) {
    size_t cap = b.Cap ? b.Cap : firstCap;
    while (cap < b.Size + n + scanSlack) cap *= 2;
    char* grown = static_cast<char*>(std::realloc(b.Data.get(), cap));
    if (!grown) std::abort();  // out of memory, as operator new would
    (void)b.Data.release();    // realloc has taken the old block over
    b.Data.reset(grown);
    b.Cap = cap;
  }
  return b.Data.get() + b.Size;
}

void appendBytes(LineBuffer& b, const char* from, const char* to) {
  size_t n = size_t(to - from);
  if (n == 0) return;
  std::memcpy(reserveBytes(b, n), from, n);
  b.Size += n;
  assert(b.Cap >= b.Size + scanSlack);  // the scanner may load the slack
}

void releaseBuffer(LineBuffer& b) { b = LineBuffer{}; }
