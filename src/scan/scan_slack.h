// The readable slack after a buffer handed to the keyword scanner.
#pragma once

#include <cstddef>

// Bytes kept readable after the data of every buffer the keyword scanner
// reads, so that its vector loop can load whole vectors up to the last line
// (their values never matter). It covers the widest vector and the furthest
// probe offset the loop looks ahead by.
constexpr size_t scanSlack = 64;
