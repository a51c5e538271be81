// A keyword set as data: the lowercase forms, the probe set (probes.h) or
// the automaton (automaton.h) built from them, and the vector loops
// (kernels.h) it was made with. Every part of the scanner reads these
// records, so they sit below all of it: the searches build them, the
// vector loops read the probes and the automaton's start bytes, and the
// entry points (keywords.h) choose between the searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/nibble_table.h"

struct ScanKernels;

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

// The probe search's probes (probes.h).
struct ProbeSet {
  std::vector<Probe> List;  // one per non-empty form, in keyword order
  uint32_t MaxOff = 0;      // largest probe offset
  // The probes of all keywords at once: offsets 0, the shortest keyword's
  // last probe offset and the rarest between, bit k for probe k.
  NibbleTable Nibbles;
};

// The first bytes of one spelling of a keyword's beginning, each with 0x20
// or-ed in: Len of them (1 to 4).
struct StartBytes {
  uint8_t B[4];
  uint8_t Len;
};

// The keyword automaton's tables (automaton.h says how they are built and
// run).
struct Automaton {
  uint32_t Classes = 1;     // byte classes; 0 is "in no keyword"
  uint8_t Class[256] = {};  // byte to class, A-Z as a-z, flagged bytes to FlagClass
  uint8_t Plain[256] = {};  // the same without flags, for bytes of lowercased characters
  bool Flagged = false;     // some byte is flagged
  bool DecodeAll = false;   // a keyword holds U+FFFD
  // Transitions, indexed by state + class, each state premultiplied by
  // Classes; state 0 is the start. States from MatchFrom on end a keyword,
  // and Flag (the last) means "flagged byte: decode it".
  std::vector<uint32_t> Next;
  std::vector<int32_t> Out;  // per state (unmultiplied): the first keyword ending there
  uint32_t MatchFrom = 0;
  uint32_t Flag = 0;
  int First = -1;  // the first non-empty keyword: nothing beats it
  // Where the start state can be left for good: the first four bytes of
  // every spelling of every keyword's beginning (fewer for those that share
  // their first ones, when four would give too many). Up to nibbleLanes, so
  // that a vector loop can skip to them all at once; else empty and nothing
  // is skipped.
  std::vector<StartBytes> Starts;
  NibbleTable StartTable;  // the start bytes at offsets 0 to 3; bit k: Starts[k]
};

// A task's keywords, ready to search (makeKeywordSet in keywords.h).
struct KeywordSet {
  std::vector<std::string> Lower;  // lowercase forms, in keyword order
  bool UseProbes = false;          // the probe search, else the automaton
  ProbeSet Probes;                 // with UseProbes
  Automaton Auto;                  // every set has one
  const ScanKernels* Kernels = nullptr;
};
