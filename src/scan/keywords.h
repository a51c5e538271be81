// The keyword test: a keyword is found in a line when its lowercase form
// occurs in the line's lowercase form. Keywords are tested in list order and
// the first one found wins; an empty keyword is never found.
//
// The lowercase forms of a task's keywords are made once, and lines are
// never lowercased into a copy. Two ways of searching, chosen per task:
// - Probes, for up to eight keywords whose forms are all ASCII: a vector
//   loop tests three bytes of every keyword at every position of a block and
//   confirms the few candidates in place (with AVX2 all keywords at once,
//   by nibble tables). A keyword occurs in a line's
//   lowercase form exactly when it occurs in the line with ASCII letters
//   folded, unless the line holds U+0130 or U+212A (the two characters above
//   ASCII whose lowercase form is ASCII); such lines go to the automaton.
// - The automaton (scan/automaton.h), for more keywords or for keywords
//   above ASCII: one table step per byte however many keywords there are,
//   the line lowercased on the fly only at characters that can matter.
// A keyword longer than the probes see (32 bytes) is looked for in a line
// at most once by its rarest byte, then by the automaton, so the work stays
// linear in the line.
//
// A keyword set is not changed by a search: one set may serve any number of
// threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/automaton.h"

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

struct KeywordSet {
  std::vector<std::string> Lower;  // lowercase forms, in keyword order
  bool UseProbes = false;          // the probe search, else the automaton
  uint32_t MaxOff = 0;             // largest probe offset
  std::vector<Probe> Probes;       // with UseProbes: one per non-empty form
  // With UseProbes, the probes of all keywords at once for the widest
  // vector loop: offsets 0, the shortest keyword's last probe offset and
  // the rarest between, bit k for probe k.
  NibbleTable Nibbles;
  Automaton Auto;  // every set has one
};

KeywordSet makeKeywordSet(const std::vector<std::string>& keywords);

// The index of the first keyword found in line, or -1.
int findKeyword(const KeywordSet& ks, std::string_view line);

// Tests every line of [begin, end), which holds complete lines, each ended
// by a line feed. Calls onMatch(line, keyword index) for each line in which
// a keyword is found, in line order; the line excludes its line feed.
// When readable is given, the bytes from end up to it may be loaded (their
// values never matter), which lets the vector loop run to the last line.
using MatchSink = void (*)(void* ctx, std::string_view line, int keyword);
void scanLines(const KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable = nullptr);
