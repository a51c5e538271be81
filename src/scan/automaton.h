// The keyword automaton: one pass over a line finds the first keyword in
// list order that the line's lowercase form holds, whatever the number or
// length of the keywords; the work per byte is one table step.
//
// It is a deterministic automaton over the bytes of the keywords' lowercase
// forms (every failure transition resolved in advance). The line is fed to
// it as its lowercase form, made on the fly and never stored: ASCII letters
// are folded by the byte-class table, and a character above ASCII is
// decoded and lowercased only when its lead byte is flagged, that is when
// some character with that lead byte lowercases to a character that occurs
// in a keyword. Every other byte is fed as it stands. That is exact: a
// keyword's lowercase form is valid UTF-8 and holds no character that
// lowercasing changes, so a character left as it stands, or an invalid
// byte, can take part in an occurrence only where its lowercase form is the
// same bytes. Invalid bytes are fed as U+FFFD only when some keyword holds
// U+FFFD; then every byte above ASCII is flagged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/keyword_set.h"
#include "scan/match_sink.h"

struct ScanKernels;

// Builds the automaton of keywords, given as lowercase forms in list order;
// empty forms and forms holding a line feed are never found.
Automaton makeAutomaton(const std::vector<std::string>& lower);

// The index of the first keyword in list order that s[0, n) holds, or -1.
// Bytes up to limit (at least n) may be loaded by the start skip, which
// runs by the kernels k.
int automatonFind(const Automaton& a, const ScanKernels& k, const char* s, size_t n, size_t limit);

// The block scan: tests every line of begin[0, n), which holds complete
// lines, and calls onMatch for each line with a keyword, in line order.
// Bytes up to limit may be loaded.
void automatonScan(const Automaton& a, const ScanKernels& k, const char* begin, size_t n, size_t limit,
                   MatchSink onMatch, void* ctx);
