// The keyword test: a keyword is found in a line when its lowercase form
// occurs in the line's lowercase form. Keywords are tested in list order and
// the first one found wins; an empty keyword is never found.
//
// The lowercase forms of a task's keywords are made once. Lines are not
// lowercased at all in the common case: when every keyword's form is ASCII,
// a keyword occurs in a line's lowercase form exactly when it occurs in the
// line itself with ASCII letters folded, unless the line holds one of the two
// non-ASCII characters whose lowercase form is ASCII (U+0130 and U+212A);
// such a line is tested with those written as i and k. Only when some
// keyword's form is not ASCII are lines with non-ASCII bytes decoded and
// lowercased.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A cheap necessary condition for a keyword at a position: three of its
// bytes at their offsets, the first, the last (within the first 32) and the
// rarest one between them; letters are compared with 0x20 or-ed in.
struct Probe {
  uint32_t Keyword;  // index into KeywordSet::Lower
  uint32_t Off[3];   // ascending; the last is the largest
  uint8_t Byte[3];
  uint8_t Fold[3];   // 0x20 for letters, 0 otherwise
};

struct KeywordSet {
  std::vector<std::string> Lower;  // lowercase forms, in keyword order
  bool AllAscii = true;            // every non-empty form is ASCII
  size_t MaxLen = 0;               // longest form, in bytes
  uint32_t MaxOff = 0;             // largest probe offset
  std::vector<Probe> Probes;       // one per non-empty ASCII form
  // Reused scratch space: the lowercased window of the Unicode path, or the
  // line with U+0130 and U+212A written as i and k.
  std::string Window;
  std::vector<char> Found;
};

KeywordSet makeKeywordSet(const std::vector<std::string>& keywords);

// The index of the first keyword found in line, or -1.
int findKeyword(KeywordSet& ks, std::string_view line);

// Tests every line of [begin, end), which holds complete lines, each ended
// by a line feed. Calls onMatch(line, keyword index) for each line in which
// a keyword is found, in line order; the line excludes its line feed.
// When readable is given, the bytes from end up to it may be loaded (their
// values never matter), which lets the vector loop run to the last line.
using MatchSink = void (*)(void* ctx, std::string_view line, int keyword);
void scanLines(KeywordSet& ks, const char* begin, const char* end, MatchSink onMatch, void* ctx,
               const char* readable = nullptr);
