// A byte buffer grown with realloc, for a line that crosses the end of a
// read block: for large sizes the C library moves the pages instead of
// copying them, so a long line is never held twice.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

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
