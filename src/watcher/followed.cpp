/*
 * Changes the record of which file is followed and how far, and keeps bounded lists of the files
 * left behind. Taking up or replacing a file first passes the old one through leave(), then
 * overwrites the position. No file is read here: callers bring offsets, fingerprints and times,
 * and check() asserts the invariants after a change.
 */
#include "watcher/followed.h"

#include <algorithm>
#include <cassert>

// Has to run before Offset, Fp and Id are overwritten, as it copies them. A file whose identity
// was never learnt is simply forgotten. Offset also stands in for the size: left at 100 while 140
// bytes long, the file counts as grown at its next read.
void Followed::leave(const std::string& path, const std::string& dir, int64_t nowMs) {
  if (!Id) return;
  if (Retired.size() == retiredKept) Retired.erase(Retired.begin());
  Retired.push_back(*Id);
  if (Left.size() == leftKept) Left.erase(Left.begin());
  Left.push_back({*Id, path, dir, Offset, Fp, Offset, nowMs});
}

void Followed::takeUp(const std::string& path, int64_t offset, const Fingerprint& fp, int64_t nowMs,
                      const std::optional<platform::FileId>& id) {
  leave(Path, std::string(), nowMs);
  Path = path;
  Offset = offset;
  Fp = fp;
  Id = id;
  check();
}

void Followed::readOn(int64_t offset, const Fingerprint& fp, const platform::FileId& id) {
  assert(offset >= 0);
  Offset = offset;
  Fp = fp;
  Id = id;
  check();
}

void Followed::renamed(const std::string& path) {
  assert(!path.empty());
  Path = path;
  check();
}

void Followed::moved(int64_t offset, const Fingerprint& fp) {
  assert(offset >= Offset);
  Offset = offset;
  Fp = fp;
  check();
}

void Followed::cut() {
  Offset = 0;
  // Reset together with the offset: a UTF-16 fingerprint at offset 0 would fail valid().
  Fp = startFingerprint();
  check();
}

void Followed::replaced(const platform::FileId& id, int64_t offset, const Fingerprint& fp,
                        const std::string& movedTo, const std::string& dir, int64_t nowMs) {
  leave(movedTo, dir, nowMs);
  Offset = offset;
  Fp = fp;
  Id = id;
  check();
}

void Followed::alsoLeft(LeftFile f) {
  if (Id && f.Id == *Id) return;
  // Erased before the size test, so that renewing an entry in a full list pushes no other file
  // out.
  std::erase_if(Left, [&](const LeftFile& l) { return l.Id == f.Id; });
  if (Left.size() == leftKept) Left.erase(Left.begin());
  Left.push_back(std::move(f));
  check();
}

bool Followed::takeBack(const platform::FileId& id, int64_t& offset, Fingerprint& fp) {
  auto f = std::find_if(Left.begin(), Left.end(), [&](const LeftFile& l) { return l.Id == id; });
  if (f == Left.end()) return false;
  offset = f->Offset;
  fp = f->Fp;
  Left.erase(f);
  check();
  return true;
}

// For UTF-16, offsets 2 and 4 pass, 0 and 3 do not.
bool Followed::valid() const {
  // In a UTF-16 file an offset lies at a code unit, past the mark.
  auto fits = [](int64_t offset, const Fingerprint& fp) {
    return offset >= 0 && (!fp.Known || fp.Len <= offset) &&
           (!isUtf16(fp.Enc) || (offset >= int64_t(utf16MarkSize) && offset % 2 == 0));
  };
  return fits(Offset, Fp) && (!Id || !Path.empty()) && Retired.size() <= retiredKept &&
         Left.size() <= leftKept &&
         std::all_of(Left.begin(), Left.end(), [&](const LeftFile& f) { return fits(f.Offset, f.Fp); });
}
