// The realloc-grown line buffer, and a line held to the bound.
#include "watcher/line_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/utf.h"
#include "scan/keywords.h"

namespace {

// The first capacity: one read block, so a line that crosses one block
// boundary usually needs no second growth.
constexpr size_t firstCap = 4096;

// How many bytes after the bound are held: enough to decode the character
// that the bound may cut (it begins at most three bytes before the bound).
constexpr size_t cutLookahead = 3;

bool continuationByte(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// How many bytes the UTF-8 sequence that lead begins takes, when valid.
size_t sequenceLength(char lead) {
  auto b = uint8_t(lead);
  if (b >= 0xC2 && b < 0xE0) return 2;
  if (b >= 0xE0 && b < 0xF0) return 3;
  if (b >= 0xF0 && b < 0xF5) return 4;
  return 1;
}

// Where w may be searched up to: before a character whose bytes go on past
// its end (they may come with the next piece).
size_t completeEnd(std::string_view w) {
  size_t at = w.size();
  for (size_t back = 0; back < 3 && at > 0 && continuationByte(w[at - 1]); back++) at--;
  if (at == 0 || continuationByte(w[at - 1])) return w.size();
  return at - 1 + sequenceLength(w[at - 1]) > w.size() ? at - 1 : w.size();
}

// Back from at to the start of a character: UTF-8 decoding that begins at
// a byte that is not a continuation byte, or at a continuation byte with
// three before it, decodes as decoding the whole line does.
size_t characterStart(std::string_view w, size_t at) {
  for (size_t back = 0; back < 3 && at > 0 && continuationByte(w[at]); back++) at--;
  return at;
}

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

size_t keptLength(std::string_view line, size_t bound) {
  assert(line.size() > bound);
  size_t at = characterStart(line, bound);
  if (at == bound) return bound;
  uint32_t cp = 0;
  return at + decodeUtf8(line, at, cp) > bound ? at : bound;
}

std::string leftOutMark(int64_t n) { return "... [" + std::to_string(n) + " bytes left out]"; }

LineLimit lineLimit(const KeywordSet& ks, size_t bound) {
  size_t longest = 0;
  for (const std::string& k : ks.Lower) longest = std::max(longest, k.size());
  // A keyword's match in a line may be three times as long as its
  // lowercase form (U+212A, three bytes, is "k"), and the piece's last
  // character may wait for the next one: that many bytes, and three more,
  // are searched again.
  return {&ks, bound, 3 * longest + 3};
}

void HeldLine::add(const char* b, const char* e, const LineLimit& l) {
  assert(b <= e);
  // The bytes held: the part kept, and the few after it that tell whether
  // the bound cuts a character.
  size_t held = std::min(size_t(e - b), l.Bound + cutLookahead - std::min(Held.Size, l.Bound + cutLookahead));
  appendBytes(Held, b, b + held);
  bool wasOver = over(l);
  Length += e - b;
  if (!over(l)) return;
  // Past the bound: the part held is the first piece searched, the rest of
  // the line after the tail of what was searched before it.
  if (!wasOver) {
    search(std::string_view(Held.Data.get(), Held.Size), l);
    b += held;
  }
  if (settled(l) || b == e) return;
  Window.assign(Tail).append(b, e);
  search(Window, l);
}

// Whether nothing can change what was found: the first keyword that is not
// empty was (or every keyword is empty, and nothing can be found).
bool HeldLine::settled(const LineLimit& l) const { return Found == l.Keys->Auto.First; }

// Searches the window w up to its last whole character, and keeps the best
// keyword and the window's last bytes for the next piece.
void HeldLine::search(std::string_view w, const LineLimit& l) {
  size_t end = completeEnd(w);
  int k = settled(l) ? -1 : findKeyword(*l.Keys, w.substr(0, end));
  if (k >= 0 && (Found < 0 || k < Found)) Found = k;
  size_t from = w.size() > l.Overlap ? w.size() - l.Overlap : 0;
  from = characterStart(w, std::min(from, end));
  Tail.assign(w.substr(from));
  Deferred = w.size() - end;
}

int HeldLine::found(const LineLimit& l) {
  // The line's last bytes, a character cut by its end, are searched as they
  // are: no more of it will come.
  if (Deferred > 0 && !settled(l)) {
    int k = findKeyword(*l.Keys, Tail);
    if (k >= 0 && (Found < 0 || k < Found)) Found = k;
    Deferred = 0;
  }
  return Found;
}

std::string_view HeldLine::shown(const LineLimit& l) {
  assert(over(l) && Held.Size > l.Bound);
  size_t keep = keptLength(std::string_view(Held.Data.get(), Held.Size), l.Bound);
  std::string mark = leftOutMark(Length - int64_t(keep));
  Held.Size = keep;
  appendBytes(Held, mark.data(), mark.data() + mark.size());
  return {Held.Data.get(), Held.Size};
}

void HeldLine::clear() {
  Held.Size = 0;
  Length = 0;
  Found = -1;
  Tail.clear();
  Deferred = 0;
}
