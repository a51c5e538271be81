// The record files' one way of appending: a record goes in whole, or what
// went in of it is marked as a fragment before anything else is written.
#include "records/record_file.h"

#include <vector>

namespace {

platform::FileSystem* fs = nullptr;

}  // namespace

platform::FileSystem& recordsFs() { return fs ? *fs : platform::nativeFileSystem(); }

void useRecordsFs(platform::FileSystem& f) { fs = &f; }

bool endsInsideALine(const char* path) {
  platform::FileSystem& f = recordsFs();
  platform::File h = f.open(path);
  int64_t size = 0;
  platform::FileId id;
  char last = '\n';
  if (platform::isOpen(h) && f.sizeAndId(h, size, id) && size > 0 && f.seek(h, size - 1) &&
      f.read(h, &last, 1) != 1)
    last = '\n';
  f.close(h);
  return last != '\n';
}

Status appendRecord(const char* path, RecordEnd& end, const std::string_view* parts, size_t count) {
  platform::WriteHandle h(recordsFs());
  if (Status s = h.open(path, platform::OpenMode::Append); !s.ok()) return s;
  // Up to two parts more than a record has: the mark before it.
  thread_local std::vector<std::string_view> all;
  all.clear();
  if (end.Torn) all.push_back(fragmentMark);
  all.insert(all.end(), parts, parts + count);
  int64_t before = h.size();
  Status s = h.write(all.data(), all.size());
  if (s.ok()) {
    end.Torn = false;
    return s;
  }
  int64_t after = h.size();
  int64_t mark = end.Torn ? int64_t(fragmentMark.size()) : 0;
  if (before < 0 || after < 0) {
    end.Torn = true;  // cannot tell: a mark too many is a line of its own, a mark too few glues two records
  } else if (after - before >= mark) {
    // The old fragment is ended; what came in past the mark is a new one.
    end.Torn = after - before > mark;
  }
  // Ended at once when the disk takes these few bytes (a write cut short
  // by other than a full disk), else before the next record.
  if (end.Torn && h.write(fragmentMark).ok()) end.Torn = false;
  return s;
}
