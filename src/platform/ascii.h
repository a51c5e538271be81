// ASCII letter case, the only case the path rules and the probe search fold.
#pragma once

// c with A-Z turned to a-z; every other byte as it is.
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
