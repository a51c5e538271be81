// Byte tests at up to four offsets for up to eight things at once, for the
// vector loops: for each offset, which of them (bit k) may have a given
// byte there, looked up by its low and high nibble, bytes compared with
// 0x20 or-ed in. A position is a candidate for k when bit k is set at every
// offset used. A lookup is one byte shuffle per nibble (SSSE3 or AVX2).
#pragma once

#include <cassert>
#include <cstdint>

// A table entry is one byte: one bit, so one thing, per lane. Whatever a
// table serves (keywords, the automaton's start bytes) is at most this many.
inline constexpr int nibbleLanes = 8;

struct NibbleTable {
  static_assert(sizeof(uint8_t) * 8 == nibbleLanes, "a table byte holds one bit per thing");
  uint32_t Off[4] = {};
  uint8_t Lo[4][16] = {};
  uint8_t Hi[4][16] = {};
  // Lets thing k have byte b (0x20 or-ed in) at offset j.
  void allow(int j, int k, uint8_t b) {
    assert(j >= 0 && j < 4 && k >= 0 && k < nibbleLanes);
    b = uint8_t(b | 0x20);
    Lo[j][b & 15] = uint8_t(Lo[j][b & 15] | (1u << k));
    Hi[j][b >> 4] = uint8_t(Hi[j][b >> 4] | (1u << k));
  }
  // Lets thing k have any byte at offset j.
  void allowAny(int j, int k) {
    assert(j >= 0 && j < 4 && k >= 0 && k < nibbleLanes);
    for (int n = 0; n < 16; n++) {
      Lo[j][n] = uint8_t(Lo[j][n] | (1u << k));
      Hi[j][n] = uint8_t(Hi[j][n] | (1u << k));
    }
  }
};
