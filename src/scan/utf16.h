// UTF-16 text, as Windows' own writers leave it in logs and task files: a
// file that begins with the byte-order mark FF FE is UTF-16 little-endian,
// one that begins with FE FF big-endian. Every other file is bytes, read as
// they are (UTF-8, a UTF-8 mark included). Text without a mark is never
// guessed to be UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TextEncoding : uint8_t {
  Undecided,  // the file's first two bytes were not seen yet
  Bytes,      // UTF-8 or any other byte text: lines end at the byte 0x0A
  Utf16LE,
  Utf16BE,
};

inline constexpr size_t utf16MarkSize = 2;

// The encoding a file's first two bytes give it.
inline TextEncoding encodingOf(unsigned char first, unsigned char second) {
  if (first == 0xFF && second == 0xFE) return TextEncoding::Utf16LE;
  if (first == 0xFE && second == 0xFF) return TextEncoding::Utf16BE;
  return TextEncoding::Bytes;
}

inline bool isUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

// The code unit at p (two bytes).
inline uint16_t codeUnit(const char* p, bool bigEndian) {
  auto b0 = uint16_t(uint8_t(p[0])), b1 = uint16_t(uint8_t(p[1]));
  return bigEndian ? uint16_t(b0 << 8 | b1) : uint16_t(b1 << 8 | b0);
}

inline bool isHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// How many code units of the n bytes at p can be converted now: every whole
// unit but a high surrogate last, whose partner may come with the bytes
// still to be read.
inline size_t completeUnits(const char* p, size_t n, bool bigEndian) {
  size_t units = n / 2;
  if (units > 0 && isHighSurrogate(codeUnit(p + 2 * (units - 1), bigEndian))) units--;
  return units;
}

// The most UTF-8 bytes one code unit gives: three (a pair's four bytes
// come from two units).
inline constexpr size_t utf8PerUnit = 3;

// Converts the units code units at p to UTF-8 at out, which has room for
// utf8PerUnit bytes a unit. A surrogate pair is one character; a surrogate
// without its partner (a high one last included) becomes U+FFFD. Returns
// the number of bytes written. A run of code units below U+0080 is
// converted several at a time.
size_t utf16ToUtf8(const char* p, size_t units, bool bigEndian, char* out);

// The position of the last code unit U+000A among the units code units at
// p (counted in units), or -1 when there is none.
ptrdiff_t lastLineFeedUnit(const char* p, size_t units, bool bigEndian);
