// Where the keyword scanner reports a matching line.
#pragma once

#include <string_view>

// Called with a line in which a keyword was found (without its line feed)
// and the index of the first such keyword in list order. A plain function
// and context, not an interface: the scanner's inner loops call it.
using MatchSink = void (*)(void* ctx, std::string_view line, int keyword);
