// Trimming by the Unicode White_Space property. The white-space characters
// are at most three bytes long, so each end is tested against their exact
// encodings; a byte that begins no valid sequence stops the trimming.
#include "tasks/trim.h"

namespace {

// Length of the white-space character that starts at p (n bytes), or 0.
size_t spaceAtFront(const unsigned char* p, size_t n) {
  unsigned char b = p[0];
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  if (b == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (n < 3) return 0;
  if (b == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
  if (b == 0xE2 && p[1] == 0x80 && (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) &&
      p[2] >= 0x80)
    return 3;                                               // U+2000..U+200A, U+2028, U+2029, U+202F
  if (b == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends at p + n, or 0.
size_t spaceAtBack(const unsigned char* p, size_t n) {
  unsigned char b = p[n - 1];
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || b == 0x20) ? 1 : 0;
  if (n >= 2 && p[n - 2] == 0xC2 && (b == 0x85 || b == 0xA0)) return 2;
  if (n >= 3 && spaceAtFront(p + n - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t k = spaceAtFront(p + b, e - b);
    if (!k) break;
    b += k;
  }
  while (e > b) {
    size_t k = spaceAtBack(p + b, e - b);
    if (!k) break;
    e -= k;
  }
  return s.substr(b, e - b);
}
