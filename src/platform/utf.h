// UTF-8 decoding as every part of brantle does it: a byte at which no valid
// sequence begins (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF, a cut sequence) is one character, U+FFFD.
// Also WTF-8, the form in which names from the Windows file system are held.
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
  if (b0 == 0xF0 && p[1] < 0x90) return 1;   // overlong
  if (b0 == 0xF4 && p[1] >= 0x90) return 1;  // above U+10FFFF
  cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
       (p[3] & 0x3F);
  return 4;
}

inline size_t decodeUtf8(std::string_view s, size_t pos, uint32_t& cp) {
  return decodeUtf8(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos, cp);
}

// Writes the UTF-8 encoding of cp (below 0x110000) to out; returns its
// length, 1 to 4.
inline size_t encodeUtf8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 encoding of cp to out.
inline void appendUtf8(std::string& out, uint32_t cp) {
  unsigned char b[4];
  out.append(reinterpret_cast<const char*>(b), encodeUtf8(cp, b));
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

// WTF-8: UTF-8 in which a UTF-16 unit of an unpaired surrogate (D800-DFFF,
// which NTFS names may hold) is written like any other code point below
// U+10000, as ED A0..BF 80..BF. Names read from Windows are held in this form
// and go back to the system unchanged, so a path joined from such a name
// still reaches its file. Valid UTF-8 is WTF-8 and converts as usual.

// Decodes one WTF-8 character at pos: like decodeUtf8, except that the three
// bytes of a surrogate unit give that unit.
inline size_t decodeWtf8(std::string_view s, size_t pos, uint32_t& cp) {
  auto p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  if (n >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && (p[2] & 0xC0) == 0x80) {
    cp = 0xD000 | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  return decodeUtf8(p, n, cp);
}

// WTF-8 to UTF-16 (Unit is char16_t, or wchar_t on Windows); every byte at
// which no WTF-8 character begins becomes U+FFFD.
template <class Unit>
std::basic_string<Unit> wtf8ToUtf16(std::string_view s) {
  std::basic_string<Unit> w;
  w.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += decodeWtf8(s, i, cp);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w += Unit(0xD800 + (cp >> 10));
      w += Unit(0xDC00 + (cp & 0x3FF));
    } else {
      w += Unit(cp);
    }
  }
  return w;
}

// UTF-16 to WTF-8: a surrogate pair becomes its code point, an unpaired
// surrogate its own three bytes. Nothing is lost: wtf8ToUtf16 gives w back.
template <class Unit>
std::string utf16ToWtf8(const Unit* w, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t u = uint16_t(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && uint16_t(w[i + 1]) >= 0xDC00 &&
        uint16_t(w[i + 1]) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (uint16_t(w[i + 1]) - 0xDC00);
      i++;
    }
    appendUtf8(s, u);
  }
  return s;
}

// The number of UTF-16 units of a WTF-8 text, as wtf8ToUtf16 counts them.
inline size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += decodeWtf8(s, i, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}
