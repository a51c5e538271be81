// The keyword test (findKeyword, and scanLines over a block of lines)
// against a plain reference: lowercase the whole line and each keyword
// character by character with the simple Unicode mapping
// (reference::lower, not the program's lowerForm), then look for
// each keyword in task order. Both must name the same keyword, or none, for
// every line.
//
// Input: a byte giving the number of keywords (1 to 10), each keyword as a
// length byte (up to 47) and its bytes (trimmed afterwards, as the task
// file's reader trims them), a byte choosing what lies beyond the end of the
// scanned block, then the text (lines cut at line feeds).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "scan/kernels.h"
#include "scan/keywords.h"
#include "scan/lowercase.h"
#include "tasks/trim.h"

namespace {

int refFind(const std::vector<std::string>& lowerKeywords, std::string_view line) {
  std::string l = reference::lower(line);
  for (size_t i = 0; i < lowerKeywords.size(); i++)
    if (!lowerKeywords[i].empty() && l.find(lowerKeywords[i]) != std::string::npos) return int(i);
  return -1;
}

std::string showKeywords(const std::vector<std::string>& kws) {
  std::string s;
  for (const std::string& k : kws) s += " [" + fuzz::show(k) + "]";
  return s;
}

struct Found {
  std::vector<std::pair<std::string, int>> Lines;
};

void collect(void* ctx, std::string_view line, int k) {
  static_cast<Found*>(ctx)->Lines.emplace_back(std::string(line), k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  size_t count = fuzz::takeByte(in) % 10 + 1;
  std::vector<std::string> keywords, lower;
  for (size_t i = 0; i < count; i++) {
    std::string k = fuzz::takeBytes(in, fuzz::takeByte(in) % 48);
    keywords.emplace_back(trim(k));
    lower.push_back(reference::lower(keywords.back()));
  }
  uint8_t beyond = fuzz::takeByte(in);
  std::string text = fuzz::takeRest(in);
  // Every set of vector loops this processor has, and the scalar one.
  static const std::vector<const ScanKernels*> kernels = usableKernels();
  for (const ScanKernels* kern : kernels) {
    KeywordSet ks = makeKeywordSet(keywords, kern);
    [&] {
      // Each line alone, in a buffer of exactly its size, so that AddressSanitizer
      // sees any read past its end.
      for (size_t from = 0; from <= text.size();) {
        size_t nl = text.find('\n', from);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::unique_ptr<char[]> own(new char[end - from]);
        std::memcpy(own.get(), text.data() + from, end - from);
        std::string_view line(own.get(), end - from);
        int want = refFind(lower, line), got = findKeyword(ks, line);
        if (got != want)
          fuzz::fail("findKeyword(" + fuzz::show(line) + ") is " + std::to_string(got) + ", not " +
                     std::to_string(want) + "; keywords" + showKeywords(keywords));
        if (nl == std::string::npos) break;
        from = nl + 1;
      }

      // The complete lines as one block, as the tail reader hands them over:
      // either nothing readable beyond the block, or 64 bytes that the scanner
      // may load, filled with bytes that would match were they looked at.
      size_t last = text.rfind('\n');
      if (last == std::string::npos) return;
      size_t n = last + 1;
      size_t extra = (beyond & 1) ? 64 : 0;
      std::unique_ptr<char[]> block(new char[n + extra]);
      std::memcpy(block.get(), text.data(), n);
      for (size_t i = 0; i < extra; i++) {
        const std::string& k = keywords[(beyond >> 1) % keywords.size()];
        block[n + i] = (beyond & 0x80) ? char((i & 1) ? 0xB0 : 0xC4) : k.empty() ? 'x' : k[i % k.size()];
      }
      Found found;
      scanLines(ks, block.get(), block.get() + n, collect, &found, extra ? block.get() + n + extra : nullptr);
      Found want;
      for (size_t from = 0; from < n;) {
        size_t nl = text.find('\n', from);
        std::string_view line(text.data() + from, nl - from);
        int k = refFind(lower, line);
        if (k >= 0) want.Lines.emplace_back(std::string(line), k);
        from = nl + 1;
      }
      if (found.Lines != want.Lines) {
        std::string what = "scanLines over " + fuzz::show(std::string_view(text.data(), n)) + ", keywords" +
                           showKeywords(keywords) + " with the " + kern->Name + " kernels: reported";
        for (auto& [l, k] : found.Lines) what += " (" + fuzz::show(l) + ", " + std::to_string(k) + ")";
        what += "; expected";
        for (auto& [l, k] : want.Lines) what += " (" + fuzz::show(l) + ", " + std::to_string(k) + ")";
        fuzz::fail(what);
      }
    }();
  }
  return 0;
}
