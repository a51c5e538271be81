// The vector loops of the keyword scanner, one set per instruction set,
// each in a file of its own compiled for that set: AVX2 (32 bytes at a
// time), SSSE3 and SSE2 (16), and none (1, the scalar set, whose loops do
// nothing and leave all the work to the scalar code after them). Which sets
// can run is asked of the processor once per process; a keyword set is
// made with one of them and keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/keyword_set.h"

// How far the start skip looks: chunks of startChunk bytes, each test
// reading up to startReach bytes past a position (four start bytes).
inline constexpr size_t startChunk = 32;
inline constexpr size_t startReach = 3;
// Bytes the test for U+0130 and U+212A reads past its position.
inline constexpr uint32_t specialReach = 2;

// What a probe loop calls for each step with a candidate: the step's
// position and its mask (bit i: position + i). True stops the loop there.
// A plain function and context, not an interface: the vector loops call it
// for every candidate step.
using StepConfirm = bool (*)(void* ctx, size_t pos, uint64_t mask);

struct ScanKernels {
  const char* Name;  // "avx2", "ssse3", "sse2" or "scalar"
  size_t Width;      // bytes a probe loop step takes: 32, 16 or 1
  // The probe loop: takes Width bytes at a time from pos while they and the
  // reach bytes after them lie below limit, and calls confirm for each step
  // with a candidate until it returns true. Returns the position of that
  // step, or where it stopped. A candidate is a position at which all three
  // probe bytes of some keyword match with 0x20 or-ed in on both sides (a
  // necessary condition, confirmed by the caller), or, when specials is
  // set, the start of U+0130 or U+212A.
  size_t (*Probes)(const uint8_t* u, size_t pos, size_t limit, uint32_t reach, const ProbeSet& ps,
                   bool specials, StepConfirm confirm, void* ctx);
  // The start skip: moves at over chunks of startChunk bytes without a
  // position where the automaton's start state can be left, while a chunk
  // and the startReach bytes after it lie below limit and the chunk begins
  // below n. Returns the mask of the chunk at at (bit i: at + i may start),
  // or 0 when it stopped before testing one. Not used at width 1.
  uint64_t (*Starts)(const uint8_t* u, size_t& at, size_t n, size_t limit, const Automaton& a);
};

// Every set this processor and build can run, widest first, the scalar set
// always last; asked of the processor once.
const std::vector<const ScanKernels*>& usableKernels();
// The first of them.
const ScanKernels& bestKernels();
// What a keyword set is made with unless told otherwise: the first usable
// set, except that 16 bytes at a time a few things (probes, start bytes)
// are tested faster one by one (SSE2) than all at once through the nibble
// tables (SSSE3); measured: up to four keywords.
const ScanKernels& kernelsFor(size_t things);
