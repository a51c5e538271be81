// Test helper: bytes shown readably in failure messages, printable ASCII as
// itself and every other byte (the backslash too, so that two texts show
// alike only when they are equal) as \xHH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The lines of data without their line feeds; a last line without one is
// kept as it is.
inline std::vector<std::string> linesOf(std::string_view data) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t nl; (nl = data.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
    out.emplace_back(data.substr(pos, nl - pos));
  if (pos < data.size()) out.emplace_back(data.substr(pos));
  return out;
}
