// The probe search: for up to eight keywords whose lowercase forms are all
// ASCII, a vector loop tests three bytes of every keyword at every position
// of a block (see kernels.h) and the few candidates are confirmed in place.
// A keyword occurs in a line's lowercase form exactly when it occurs in the
// line with ASCII letters folded, unless the line holds U+0130 or U+212A
// (the two characters above ASCII whose lowercase form is ASCII); such
// lines go to the automaton. A keyword longer than the probes see (32
// bytes) is looked for in a line at most once by its rarest byte, then by
// the automaton, so the work stays linear in the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/keyword_set.h"
#include "scan/match_sink.h"

// The probes of lowercase ASCII forms (at most maxProbes non-empty ones).
ProbeSet makeProbes(const std::vector<std::string>& lower);

// The index of the first keyword found in line, or -1; bytes up to limit
// (from the line's start) may be loaded.
int probeFind(const KeywordSet& ks, std::string_view line, size_t limit);

// The block scan by probes over begin[0, n), bytes up to limit readable.
void probeScan(const KeywordSet& ks, const char* begin, size_t n, size_t limit, MatchSink onMatch, void* ctx);
