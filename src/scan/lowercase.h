// Lowercase forms for the keyword test. A text of ASCII bytes only has A-Z
// folded; any other text is decoded as UTF-8 and each character replaced by
// its simple lowercase mapping, each invalid byte by U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii.h"

extern const uint32_t lowerTableLimit;
extern const uint8_t lowerStage1[];
extern const int32_t lowerStage2[][128];

inline uint32_t simpleLower(uint32_t cp) {
  if (cp >= lowerTableLimit) return cp;
  return uint32_t(int32_t(cp) + lowerStage2[lowerStage1[cp >> 7]][cp & 127]);
}

bool isAscii(std::string_view s);

// Appends the Unicode lowercase form of s[pos, pos + budget...) to out,
// stopping at the first character boundary at or after pos + budget.
// Returns the position after the last character taken.
size_t appendLowerUnicode(std::string_view s, size_t pos, size_t budget, std::string& out);

// The lowercase form of s by the rule above.
std::string lowerForm(std::string_view s);
