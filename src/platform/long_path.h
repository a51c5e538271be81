// The text that the Win32 file functions are given for a path. Most paths go
// to them as the program holds them. Two kinds would fail there: a path whose
// full form is 248 UTF-16 units or longer (the classic limit, which applies
// unless both the program and the system opt out of it), and a path with a
// name that Win32 path parsing rewrites (a trailing dot or space is dropped,
// "nul.log" becomes the device NUL). Those go in the \\?\ form of their full
// path, which the system takes verbatim. Pure functions: the platform layer
// supplies the one thing they need from the system, the full path of the
// directory a relative path starts from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Full paths this long (UTF-16 units, without the terminator) or longer get
// the \\?\ form.
inline constexpr size_t longPathThreshold = 248;

// Whether Win32 path parsing would rewrite a name in path: a name that ends
// with a dot or a space, or a reserved device name with or without an
// extension (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a
// superscript 1-3, CONIN$, CONOUT$), in any letter case. "." and ".." are
// steps, not names.
bool hasRewrittenName(std::string_view path);

// What path is taken relative to, as a text whose full path the system
// gives (GetFullPathNameW): "." for a relative path and for one rooted on
// the current drive ("\logs"), "D:" for a path relative to the current
// directory of drive D ("D:logs"), empty for a full path (drive and root,
// network share) or a device path, which need nothing.
std::string_view relativeAnchor(std::string_view path);

// The full path of path, given anchorDir, the full path of its
// relativeAnchor: separators become "\", runs of them one, "." elements go
// and ".." goes with the element before it (never above the root), but every
// name stays exactly as written.
std::string fullPath(std::string_view path, std::string_view anchorDir);

// The text to hand to the Win32 file functions: path itself, unless its full
// path is longPathThreshold units or longer or it holds a rewritten name; then
// the \\?\ form of its full path ("\\?\C:\...", "\\?\UNC\host\share\...").
// Paths already in \\?\ or \\.\ form go unchanged.
std::string systemPath(std::string_view path, std::string_view anchorDir);
