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

#include "scan/match_sink.h"
#include "scan/nibble_table.h"

struct KeywordSet;

// How much of a keyword the probes look at: offsets beyond it would need
// more of the line before the vector loop can start.
inline constexpr uint32_t probeSpan = 32;
// The most keywords the probe search takes; beyond, the automaton is
// faster. All of them are tested at once through one nibble table.
inline constexpr size_t maxProbes = 8;
static_assert(maxProbes <= size_t(nibbleLanes), "every probe needs a lane of the nibble table");

// A cheap necessary condition for a keyword at a position: three of its
// bytes at their offsets, the first, the last within the first 32 and the
// rarest one between them; letters are compared with 0x20 or-ed in.
struct Probe {
  uint32_t Keyword;  // index into KeywordSet::Lower
  uint32_t Off[3];   // ascending; the last is the largest
  uint8_t Byte[3];
  uint8_t Fold[3];  // 0x20 for letters, 0 otherwise
  uint32_t Len;     // the keyword's length
  // For a keyword longer than 32 bytes: its rarest byte over its whole
  // length, and that byte's offset.
  uint32_t RareOff;
  uint8_t Rare;
};

struct ProbeSet {
  std::vector<Probe> List;  // one per non-empty form, in keyword order
  uint32_t MaxOff = 0;      // largest probe offset
  // The probes of all keywords at once: offsets 0, the shortest keyword's
  // last probe offset and the rarest between, bit k for probe k.
  NibbleTable Nibbles;
};

// The probes of lowercase ASCII forms (at most maxProbes non-empty ones).
ProbeSet makeProbes(const std::vector<std::string>& lower);

// The index of the first keyword found in line, or -1; bytes up to limit
// (from the line's start) may be loaded.
int probeFind(const KeywordSet& ks, std::string_view line, size_t limit);

// The block scan by probes over begin[0, n), bytes up to limit readable.
void probeScan(const KeywordSet& ks, const char* begin, size_t n, size_t limit, MatchSink onMatch, void* ctx);
