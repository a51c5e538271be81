// The keyword test: a keyword is found in a line when its lowercase form
// occurs in the line's lowercase form. Keywords are tested in list order and
// the first one found wins; an empty keyword is never found.
//
// The lowercase forms of a task's keywords are made once, and lines are
// never lowercased into a copy. Two ways of searching, chosen per task:
// - Probes (scan/probes.h), for up to eight keywords whose forms are all
//   ASCII: a vector loop tests three bytes of every keyword at every
//   position and confirms the few candidates in place.
// - The automaton (scan/automaton.h), for more keywords or for keywords
//   above ASCII: one table step per byte however many keywords there are,
//   the line lowercased on the fly only at characters that can matter.
// Both run the vector loops (scan/kernels.h) of the instruction set the set
// was made with.
//
// A keyword set is not changed by a search: one set may serve any number of
// threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/keyword_set.h"
#include "scan/match_sink.h"

// The keyword set of keywords, searched with the given kernels (the widest
// the processor has when none are given: tests pass each in turn).
KeywordSet makeKeywordSet(const std::vector<std::string>& keywords, const ScanKernels* kernels = nullptr);

// The index of the first keyword found in line, or -1.
int findKeyword(const KeywordSet& ks, std::string_view line);

// Tests every line of [begin, end), which holds complete lines, each ended
// by a line feed. Calls onMatch(line, keyword index) for each line in which
// a keyword is found, in line order; the line excludes its line feed.
// When readable is given, the bytes from end up to it may be loaded (their
// values never matter), which lets the vector loop run to the last line.
void scanLines(const KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable = nullptr);
