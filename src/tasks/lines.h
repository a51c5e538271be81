// Reading the program's own text files (tasks.txt, history.dat) line by line.
#pragma once

#include <functional>
#include <string_view>

// The longest line, in bytes before its line feed, that is delivered; a
// longer line stops the reading for good.
inline constexpr size_t maxLineLength = 65535;

// What the first bytes of a file may say of its text.
enum class Utf16Mark {
  Ignored,   // bytes, a mark included (the program's own files)
  Honoured,  // a file that begins with a UTF-16 mark is that text, given as
             // UTF-8; any other is bytes, a UTF-8 mark at its start left
             // out (a mark itself is never text)
};

// Calls onLine for each line of the file at path, without its line feed and
// without one carriage return before it. A last line without a line feed is
// delivered too. A file that cannot be opened gives no lines; a read error
// ends the reading like the end of the file. The length limit counts the
// bytes delivered (for UTF-16 text, the UTF-8 it was converted to).
void readLines(std::string_view path, const std::function<void(std::string_view)>& onLine,
               Utf16Mark mark = Utf16Mark::Ignored);
