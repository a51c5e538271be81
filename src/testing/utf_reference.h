// Test helper: UTF-8 read and written apart from the program's own code
// (platform/utf.h, scan/lowercase.cpp), for the plain references that
// the unit tests and the fuzz targets compare the program with. Only the
// simple lowercase mapping of one code point is the program's, its table
// being checked against UnicodeData.txt on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/lowercase.h"

namespace reference {

// One character of UTF-8 text: a well-formed sequence (the table of
// well-formed byte sequences of the Unicode standard) is one code point;
// any other byte is one character of its own, U+FFFD.
struct Char {
  uint32_t Cp;
  size_t Len;
};

inline Char decode(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? unsigned(uint8_t(s[i + k])) : 0u; };
  auto in = [&](size_t k, unsigned lo, unsigned hi) { return i + k < s.size() && b(k) >= lo && b(k) <= hi; };
  unsigned c = b(0);
  if (c < 0x80) return {c, 1};
  // first byte range, second byte range, and the number of bytes
  struct Row {
    unsigned Lo, Hi, Lo2, Hi2, Len;
  } rows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Row& r : rows) {
    if (c < r.Lo || c > r.Hi) continue;
    if (!in(1, r.Lo2, r.Hi2)) return {0xFFFD, 1};
    for (size_t k = 2; k < r.Len; k++)
      if (!in(k, 0x80, 0xBF)) return {0xFFFD, 1};
    uint32_t cp = c & (r.Len == 2 ? 0x1F : r.Len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < r.Len; k++) cp = (cp << 6) | (b(k) & 0x3F);
    return {cp, r.Len};
  }
  return {0xFFFD, 1};
}

inline void encode(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The characters of s with their byte positions.
struct Span {
  uint32_t Cp;
  size_t At, Len;
};

inline std::vector<Span> chars(std::string_view s) {
  std::vector<Span> out;
  for (size_t i = 0; i < s.size();) {
    Char c = decode(s, i);
    out.push_back({c.Cp, i, c.Len});
    i += c.Len;
  }
  return out;
}

// The lowercase form of s: every character replaced by its simple
// lowercase mapping, every byte that begins no well-formed sequence by
// U+FFFD. No shortcut for ASCII text.
inline std::string lower(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    Char c = decode(s, i);
    encode(out, simpleLower(c.Cp));
    i += c.Len;
  }
  return out;
}

}  // namespace reference
