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

// UTF-16 text (code units, the host's order) to UTF-8, written from the
// Unicode standard's definition: a high surrogate (D800-DBFF) directly
// followed by a low one (DC00-DFFF) is one code point, 0x10000 plus ten
// bits from each; any other surrogate is U+FFFD; every other unit is its
// own code point.
inline std::string fromUtf16(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t u = units[i];
    bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      encode(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      i++;
    } else {
      encode(out, high || low ? 0xFFFD : u);
    }
  }
  return out;
}

// The bytes of units in the given order, without a mark.
inline std::string utf16Bytes(const std::vector<uint16_t>& units, bool bigEndian) {
  std::string out;
  for (uint16_t u : units) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// UTF-8 text (well formed) as code units, pairs for code points above
// U+FFFF.
inline std::vector<uint16_t> toUtf16(std::string_view s) {
  std::vector<uint16_t> out;
  for (const Span& c : chars(s)) {
    if (c.Cp < 0x10000) {
      out.push_back(uint16_t(c.Cp));
    } else {
      out.push_back(uint16_t(0xD800 + ((c.Cp - 0x10000) >> 10)));
      out.push_back(uint16_t(0xDC00 + ((c.Cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// A UTF-16 file's bytes: the mark of the byte order, then the units.
inline std::string utf16File(const std::vector<uint16_t>& units, bool bigEndian) {
  return std::string(bigEndian ? "\xFE\xFF" : "\xFF\xFE") + utf16Bytes(units, bigEndian);
}

inline std::string utf16File(std::string_view utf8, bool bigEndian) {
  return utf16File(toUtf16(utf8), bigEndian);
}

}  // namespace reference
