// Shared by the fuzz targets: reading values out of the fuzzer's input, the
// failure report that turns a disagreement into a crash libFuzzer records,
// and a work file. The UTF-8 reading of the references, shared with the
// unit tests, is testing/utf_reference.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "testing/bytes.h"
#include "testing/utf_reference.h"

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
