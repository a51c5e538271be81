// Appending one record (a line) to one of the program's record files
// (alerts.log, history.dat) so that a failed write never tears the file:
// what a full disk let in of a record is ended by a mark and a line feed
// before the next record, so every other record stays a line of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

// What ends a record that was written only in part: a reader that splits
// on line feeds sees the fragment as one line ending in this mark.
inline constexpr std::string_view fragmentMark = " [cut off]\n";

// The file system the record files are written through: the system's own,
// a fake in the unit tests (set before any record is written).
platform::FileSystem& recordsFs();
void useRecordsFs(platform::FileSystem& fs);

// What a record file's writer knows of the file's end between two records.
struct RecordEnd {
  // The last write left part of a record (or of the mark) with no line
  // feed after it: the next write begins with fragmentMark.
  bool Torn = false;
};

// Whether path holds bytes after its last line feed: a fragment that an
// earlier run could not end (it was stopped while the disk was full).
// False when it cannot be read.
bool endsInsideALine(const char* path);

// Appends parts (one record, ending in a line feed) to path in one write,
// opened and closed around it; end is the file's end as its writer knows
// it. The size of the file before the write tells whether a write that
// failed let part of the record in; then the mark goes in at once when it
// can, or begins the next write. A failure says what failed and why.
Status appendRecord(const char* path, RecordEnd& end, const std::string_view* parts, size_t count);
