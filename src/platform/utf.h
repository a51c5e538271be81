// UTF-8 decoding as every part of brantle does it: a byte at which no valid
// sequence begins (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF, a cut sequence) is one character, U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decodes the character at the start of p (n > 0 bytes). Returns the number
// of bytes it takes, and its code point in cp.
inline size_t decodeUtf8(const unsigned char* p, size_t n, uint32_t& cp) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  cp = 0xFFFD;
  if (b0 < 0xC2 || b0 > 0xF4) return 1;
  if (b0 < 0xE0) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return 1;
    cp = (uint32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 1;
    if (b0 == 0xE0 && p[1] < 0xA0) return 1;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 1;  // surrogate
    cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 1;
  if (b0 == 0xF0 && p[1] < 0x90) return 1;  // overlong
  if (b0 == 0xF4 && p[1] >= 0x90) return 1; // above U+10FFFF
  cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
       (p[3] & 0x3F);
  return 4;
}

inline size_t decodeUtf8(std::string_view s, size_t pos, uint32_t& cp) {
  return decodeUtf8(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos, cp);
}

// Appends the UTF-8 encoding of cp to out.
inline void appendUtf8(std::string& out, uint32_t cp) {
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

// UTF-8 to UTF-16 for the Windows console, each invalid byte as U+FFFD.
inline std::wstring utf8ToUtf16(std::string_view s) {
  std::wstring w;
  w.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += decodeUtf8(s, i, cp);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w += wchar_t(0xD800 + (cp >> 10));
      w += wchar_t(0xDC00 + (cp & 0x3FF));
    } else {
      w += wchar_t(cp);
    }
  }
  return w;
}
