// Test helper: bytes shown readably in failure messages, printable ASCII as
// itself and every other byte (the backslash too, so that two texts show
// alike only when they are equal) as \xHH.
#pragma once

#include <string>
#include <string_view>

inline std::string showBytes(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      out += "\\x";
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}
