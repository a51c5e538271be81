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

// Byte tests at up to four offsets for up to eight things at once, for
// the widest vector loop: for each offset, which of them (bit k) may have a
// given byte there, looked up by its low and high nibble, bytes compared
// with 0x20 or-ed in. A position is a candidate for k when bit k is set at
// every offset used.
struct NibbleTable {
  uint32_t Off[4] = {};
  uint8_t Lo[4][16] = {};
  uint8_t Hi[4][16] = {};
  // Lets thing k have byte b (0x20 or-ed in) at offset j.
  void allow(int j, int k, uint8_t b) {
    b = uint8_t(b | 0x20);
    Lo[j][b & 15] = uint8_t(Lo[j][b & 15] | (1u << k));
    Hi[j][b >> 4] = uint8_t(Hi[j][b >> 4] | (1u << k));
  }
  // Lets thing k have any byte at offset j.
  void allowAny(int j, int k) {
    for (int n = 0; n < 16; n++) {
      Lo[j][n] = uint8_t(Lo[j][n] | (1u << k));
      Hi[j][n] = uint8_t(Hi[j][n] | (1u << k));
    }
  }
};

// The first bytes of one spelling of a keyword's beginning, each with 0x20
// or-ed in: Len of them (1 to 4).
struct StartBytes {
  uint8_t B[4];
  uint8_t Len;
};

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
  // their first ones, when four would give too many). Up to eight, so that a vector loop can skip to
  // them; else empty and nothing is skipped.
  std::vector<StartBytes> Starts;
  NibbleTable StartTable;  // the start bytes at offsets 0 to 3; bit k: Starts[k]
};

// Builds the automaton of keywords, given as lowercase forms in list order;
// empty forms and forms holding a line feed are never found.
Automaton makeAutomaton(const std::vector<std::string>& lower);

// The index of the first keyword in list order that s[0, n) holds, or -1.
int automatonFind(const Automaton& a, const char* s, size_t n);

// One step from state st over the character at s[i] (i < n) whose lead
// byte is flagged: feeds its lowercase form, or the byte as it stands.
// Advances i past it.
uint32_t automatonFeedFlagged(const Automaton& a, uint32_t st, const char* s, size_t& i, size_t n);
