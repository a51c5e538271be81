// For tests only: the vector width of the keyword scanner, so that every
// path a processor can take runs on one machine.
#pragma once

#include <vector>

// Makes the scanner use vectors of at most width bytes: 32 (AVX2), 16
// (SSE2) or 1 (no vectors). 0 restores the widest the processor has.
// Affects every thread; set it only while no scan runs.
void setScanWidth(int width);

// The widths this processor and build can run, widest first; 1 always.
std::vector<int> scanWidths();
