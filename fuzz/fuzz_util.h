// Shared by the fuzz targets: reading values out of the fuzzer's input, a
// UTF-8 decoder written apart from the program's own, and the failure
// report that turns a disagreement into a crash libFuzzer records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "testing/bytes.h"

namespace fuzz {

// Takes values from the front of the input; past its end every value is 0
// and every byte run empty, so a short input is still a whole test.
struct Input {
  const uint8_t* P;
  size_t N;
};

inline uint8_t takeByte(Input& in) {
  if (in.N == 0) return 0;
  in.N--;
  return *in.P++;
}

inline uint16_t takeU16(Input& in) {
  uint16_t lo = takeByte(in);
  return uint16_t(lo | (uint16_t(takeByte(in)) << 8));
}

inline std::string takeBytes(Input& in, size_t n) {
  if (n > in.N) n = in.N;
  std::string s(reinterpret_cast<const char*>(in.P), n);
  in.P += n;
  in.N -= n;
  return s;
}

inline std::string takeRest(Input& in) { return takeBytes(in, in.N); }

// Bytes shown readably in a report: the unit tests' display.
inline std::string show(std::string_view s) { return showBytes(s); }

// A disagreement: said on standard error, then abort(), which libFuzzer
// records as a crash together with the input that caused it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\nMISMATCH: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// One character of UTF-8 text as the reference implementations read it:
// a well-formed sequence (the table of well-formed byte sequences of the
// Unicode standard) is one code point; any other byte is one character of
// its own, U+FFFD.
struct Char {
  uint32_t Cp;
  size_t Len;
};

inline Char refDecode(std::string_view s, size_t i) {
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

inline void refEncode(std::string& out, uint32_t cp) {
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

inline std::vector<Span> refChars(std::string_view s) {
  std::vector<Span> out;
  for (size_t i = 0; i < s.size();) {
    Char c = refDecode(s, i);
    out.push_back({c.Cp, i, c.Len});
    i += c.Len;
  }
  return out;
}

// The file a target writes each input to, one per fuzzing process (name is
// what tells the targets' files apart), removed when the process ends
// normally. Only the first name given counts.
inline const std::string& workFile(const char* name) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("brantle-fuzz-" + std::to_string(getpid()) + "-" + name))
          .string();
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ec;
                                      std::filesystem::remove(path, ec);
                                    }) == 0;
  (void)removedAtExit;
  return path;
}

}  // namespace fuzz
