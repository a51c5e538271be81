// Which search a keyword set gets, and the entry points of the scanner.
#include "scan/keywords.h"

#include "scan/automaton.h"
#include "scan/kernels.h"
#include "scan/lowercase.h"
#include "scan/probes.h"

// Builds a keyword set once, choosing the probe search or the automaton, and routes later searches
// by that choice. It rests on the lowercase forms, so a Kelvin sign keyword, which becomes k,
// still counts as ASCII.
KeywordSet makeKeywordSet(const std::vector<std::string>& keywords, const ScanKernels* kernels) {
  KeywordSet ks;
  bool ascii = true;
  size_t nonEmpty = 0;
  for (const std::string& k : keywords) {
    ks.Lower.push_back(lowerForm(k));
    if (!ks.Lower.back().empty()) {
      nonEmpty++;
      ascii = ascii && isAscii(ks.Lower.back());
    }
  }
  // Built for probe sets too, since scanLines reads Auto.First before it looks at UseProbes.
  ks.Auto = makeAutomaton(ks.Lower);
  ks.UseProbes = ascii && nonEmpty > 0 && nonEmpty <= maxProbes;
  if (ks.UseProbes) ks.Probes = makeProbes(ks.Lower);
  ks.Kernels = kernels ? kernels : &kernelsFor(ks.UseProbes ? ks.Probes.List.size() : ks.Auto.Starts.size());
  return ks;
}

int findKeyword(const KeywordSet& ks, std::string_view line) {
  if (ks.UseProbes) return probeFind(ks, line, line.size());
  // The size passed again is the load limit: nothing past the line may be read.
  return automatonFind(ks.Auto, *ks.Kernels, line.data(), line.size(), line.size());
}

void scanLines(const KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable) {
  if (ks.Auto.First < 0) return;  // every keyword is empty
  // Keeps limit at least n; without readable, the two are equal.
  if (!readable || readable < end) readable = end;
  size_t n = size_t(end - begin), limit = size_t(readable - begin);
  if (ks.UseProbes) probeScan(ks, begin, n, limit, onMatch, ctx);
  else automatonScan(ks.Auto, *ks.Kernels, begin, n, limit, onMatch, ctx);
}
