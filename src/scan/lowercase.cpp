// Lowercase forms: ASCII folding, or the simple Unicode mapping.
#include "scan/lowercase.h"

#include "platform/utf.h"

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

size_t appendLowerUnicode(std::string_view s, size_t pos, size_t budget, std::string& out) {
  // Compares budget with the bytes left, so a huge budget cannot overflow pos + budget; pos must
  // not exceed s.size().
  size_t stop = s.size() - pos > budget ? pos + budget : s.size();
  while (pos < stop) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out += asciiLower(char(b));
      pos++;
      continue;
    }
    uint32_t cp;
    // Decodes from all of s, not up to stop, so a character straddling the budget is taken whole
    // and pos may end past stop.
    pos += decodeUtf8(s, pos, cp);
    appendUtf8(out, simpleLower(cp));
  }
  return pos;
}

std::string lowerForm(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (isAscii(s)) {
    for (char c : s) out += asciiLower(c);
  } else {
    appendLowerUnicode(s, 0, s.size(), out);
  }
  return out;
}
