// A byte buffer grown with realloc, for a line that crosses the end of a
// read block: for large sizes the C library moves the pages instead of
// copying them, so a long line is never held twice. And the bound on what
// a line may hold: a longer line is held to its first part, and searched
// whole piece by piece as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "scan/keyword_set.h"
#include "scan/scan_slack.h"

struct FreeBytes {
  void operator()(char* p) const { std::free(p); }
};

// Data holds Size bytes, and at least scanSlack more may be read after them
// (Cap >= Size + scanSlack once anything was appended).
struct LineBuffer {
  std::unique_ptr<char, FreeBytes> Data;
  size_t Size = 0;
  size_t Cap = 0;
};

// Makes room for n more bytes (and the slack after them), doubling the
// capacity as needed; aborts when memory runs out, as operator new would.
// Returns where they go: the end of the data.
char* reserveBytes(LineBuffer& b, size_t n);
// Appends [from, to).
void appendBytes(LineBuffer& b, const char* from, const char* to);
// Gives the memory back and empties the buffer.
void releaseBuffer(LineBuffer& b);

// The most bytes of a line that are held, printed and recorded: a shipper's
// usual cut (10 MiB). A writer that never ends its line, or a binary file
// that the pattern matches, would otherwise take memory without end.
inline constexpr size_t lineBound = size_t{10} << 20;

// How long an unfinished line must be (its bytes in the file) before the
// tail reader keeps what it read of it for the next poll instead of reading
// it again from its start. Kept, it is trusted by the 64 bytes at each end
// of what was read, as an offset is by its fingerprint; a shorter line is
// cheap to read again, and so its bytes in between are checked too.
inline constexpr size_t carryOverMin = size_t{64} << 10;

// How many bytes of a line longer than bound are kept: bound, or less when
// the bound cuts a character (decoded as everywhere: platform/utf.h), up
// to its start. line holds the line's first bytes, at least three after
// the bound or all of them.
size_t keptLength(std::string_view line, size_t bound);
// What follows the part kept of a longer line: "... [N bytes left out]".
std::string leftOutMark(int64_t n);

// How lines are held: the keyword set they are searched with, the bound,
// and how many of the bytes already searched are searched again with the
// next piece, so that a keyword across two pieces is found.
struct LineLimit {
  const KeywordSet* Keys = nullptr;
  size_t Bound = lineBound;
  size_t Overlap = 0;
};
LineLimit lineLimit(const KeywordSet& ks, size_t bound);

// A line gathered piece by piece until its line feed comes (the bytes
// before it, as UTF-8). Up to the bound it is held whole. Past the bound
// only its first part stays held; the rest is searched for keywords as it
// comes, each piece after the last bytes before it, and only the first
// keyword in list order found so far is kept. Memory: the bound, and the
// overlap.
class HeldLine {
 public:
  // Appends the line's next bytes [b, e).
  void add(const char* b, const char* e, const LineLimit& l);
  int64_t length() const { return Length; }
  bool over(const LineLimit& l) const { return Length > int64_t(l.Bound); }
  // The held bytes: the whole line while it is not over the bound, its
  // first bytes after.
  LineBuffer& held() { return Held; }
  // Over the bound, once the line has ended: the first keyword in list
  // order found anywhere in it, or -1.
  int found(const LineLimit& l);
  // Over the bound: the line as it is shown, its first part and the mark.
  // Valid until the line is added to or cleared.
  std::string_view shown(const LineLimit& l);
  // Empties it for the next line; the memory stays.
  void clear();

 private:
  bool settled(const LineLimit& l) const;
  void search(std::string_view w, const LineLimit& l);

  LineBuffer Held;
  int64_t Length = 0;
  int Found = -1;
  // Over the bound: the last bytes of the line, beginning at a character,
  // searched again with the next piece; the last Deferred of them were not
  // searched yet (the start of a character cut by the piece's end).
  std::string Tail;
  size_t Deferred = 0;
  std::string Window;  // the tail and the next piece, as searched
};
