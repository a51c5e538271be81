// The state file's text:
//
//   brantle state 2
//   task     <name> <pattern> <polled at, ms since 1970>
//   keywords <keyword>...
//   followed <path> <offset> <identity> <bytes before the offset>
//   retired  <identity>
//   left     <path> <dir> <identity> <offset> <bytes before it> <size>
//   previous <1 when that poll's listing was complete, else 0>
//   seen     <path> <size> <time, ns since 1970> <1 for a directory> <identity>
//   counts   <lines read> <bytes read> <files taken up> <read errors> <last poll that could read, ms>
//   matched  <keyword as written> <matches>
//   end      <CRC-32 of every byte before this line, 8 hex digits>
//
// then any number of changes, each:
//
//   slot     <the place of the entry replaced, from 0>
//   task ... (that entry's lines, as above; "slot" again before each entry)
//   end      <CRC-32 of the change's bytes before this line>
//
// Fields are separated by one tab; a tab, line feed, carriage return or
// backslash in a field is written \t, \n, \r or \\. An identity is "-"
// (none) or volume:index:birth; the bytes before an offset are "-" (not
// known) or "=" and their hex digits, then, once the file's text was told
// by its first bytes, ":8" (bytes), ":le" or ":be" (UTF-16); without it the
// next read looks at them again. A task's lines follow its "task" line;
// every list may be empty. A file of the first version ("brantle state 1")
// has no "keywords" lines and no changes. One more kind of line of an
// entry is one more branch of readLine, its writing one more line of
// formatTask. "counts" (at most once) and "matched" keep the
// metrics' counters; a task without them (a file of an earlier version)
// counts from 0.
#include "watcher/state_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>

const char* const stateFile = "state.dat";

namespace {

const char* const header = "brantle state 2\n";
const char* const firstHeader = "brantle state 1\n";

// CRC-32 (the polynomial of zlib and PNG), eight bytes a step by eight
// tables of 256 entries: a write of the whole file costs about a byte's
// copy per byte, not eight shifts.
struct CrcTables {
  uint32_t T[8][256];
  constexpr CrcTables() : T{} {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      T[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; n++)
      for (int k = 1; k < 8; k++) T[k][n] = (T[k - 1][n] >> 8) ^ T[0][T[k - 1][n] & 0xFF];
  }
};
constexpr CrcTables crcTables;

}  // namespace

uint32_t stateCrc32(std::string_view data) {
  const auto& t = crcTables.T;
  uint32_t c = 0xFFFFFFFFu;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; n--, p++) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
  return ~c;
}

namespace {

// --- writing -------------------------------------------------------------

void field(std::string& out, std::string_view text) {
  out += '\t';
  for (char ch : text) {
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += ch;
    }
  }
}

void number(std::string& out, int64_t n) { field(out, std::to_string(n)); }

void identity(std::string& out, const std::optional<platform::FileId>& id) {
  if (!id) return field(out, "-");
  field(out, std::to_string(id->Volume) + ":" + std::to_string(id->Index) + ":" + std::to_string(id->Birth));
}

const char* encodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Undecided: return "";
    case TextEncoding::Bytes: return ":8";
    case TextEncoding::Utf16LE: return ":le";
    case TextEncoding::Utf16BE: return ":be";
  }
  return "";
}

void bytes(std::string& out, const Fingerprint& fp) {
  static const char digits[] = "0123456789abcdef";
  std::string text = fp.Known ? "=" : "-";
  for (size_t i = 0; fp.Known && i < fp.Len; i++) {
    text += digits[(unsigned char)fp.Bytes[i] >> 4];
    text += digits[(unsigned char)fp.Bytes[i] & 15];
  }
  field(out, text + encodingName(fp.Enc));
}

void formatTask(std::string& out, const SavedTask& t) {
  const Followed& f = t.Kept.File;
  out += "task";
  field(out, t.Name);
  field(out, t.Pattern);
  number(out, t.PolledAtMs);
  out += "\nkeywords";
  for (const std::string& k : t.Keywords) field(out, k);
  out += "\nfollowed";
  field(out, f.path());
  number(out, f.offset());
  identity(out, f.id());
  bytes(out, f.fingerprint());
  out += '\n';
  for (const platform::FileId& id : f.retired()) {
    out += "retired";
    identity(out, id);
    out += '\n';
  }
  for (const LeftFile& l : f.left()) {
    out += "left";
    field(out, l.Path);
    field(out, l.Dir);
    identity(out, l.Id);
    number(out, l.Offset);
    bytes(out, l.Fp);
    number(out, l.Size);
    out += '\n';
  }
  out += "previous";
  number(out, t.Kept.PreviousComplete ? 1 : 0);
  out += '\n';
  for (const Seen& s : t.Kept.Previous) {
    out += "seen";
    field(out, s.Path);
    number(out, s.Status.Size);
    number(out, s.Status.ModTime);
    number(out, s.Status.IsDir ? 1 : 0);
    identity(out, s.Status.HasId ? std::optional<platform::FileId>(s.Status.Id) : std::nullopt);
    out += '\n';
  }
  const SavedCounts& c = t.Counts;
  out += "counts";
  for (uint64_t n : {c.LinesRead, c.BytesRead, c.FileSwitches, c.ReadErrors}) field(out, std::to_string(n));
  number(out, c.LastPollMs);
  out += '\n';
  for (const auto& [kw, n] : c.Matches) {
    out += "matched";
    field(out, kw);
    field(out, std::to_string(n));
    out += '\n';
  }
}

// --- reading -------------------------------------------------------------

// One line's fields after its keyword, unescaped.
struct Line {
  std::string_view Key;
  std::vector<std::string> Fields;
};

bool splitLine(std::string_view text, Line& out) {
  size_t tab = text.find('\t');
  out.Key = text.substr(0, tab);
  out.Fields.clear();
  while (tab != std::string_view::npos) {
    std::string f;
    size_t i = tab + 1;
    for (; i < text.size() && text[i] != '\t'; i++) {
      char ch = text[i];
      if (ch != '\\') {
        f += ch;
        continue;
      }
      if (++i == text.size()) return false;
      switch (text[i]) {
        case 't': f += '\t'; break;
        case 'n': f += '\n'; break;
        case 'r': f += '\r'; break;
        case '\\': f += '\\'; break;
        default: return false;
      }
    }
    out.Fields.push_back(std::move(f));
    tab = i < text.size() ? i : std::string_view::npos;
  }
  return true;
}

template <typename N>
bool toNumber(const std::string& s, N& n) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool toIdentity(const std::string& s, std::optional<platform::FileId>& id) {
  if (s == "-") {
    id.reset();
    return true;
  }
  size_t a = s.find(':');
  size_t b = a == std::string::npos ? a : s.find(':', a + 1);
  if (b == std::string::npos) return false;
  platform::FileId v;
  if (!toNumber(s.substr(0, a), v.Volume) || !toNumber(s.substr(a + 1, b - a - 1), v.Index) ||
      !toNumber(s.substr(b + 1), v.Birth))
    return false;
  id = v;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool toBytes(std::string_view s, Fingerprint& fp) {
  fp = Fingerprint{};
  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    std::string_view enc = s.substr(colon);
    for (TextEncoding e : {TextEncoding::Bytes, TextEncoding::Utf16LE, TextEncoding::Utf16BE})
      if (enc == encodingName(e)) fp.Enc = e;
    if (fp.Enc == TextEncoding::Undecided) return false;
    s = s.substr(0, colon);
  }
  if (s == "-") return true;
  if (s.empty() || s[0] != '=' || s.size() % 2 != 1 || (s.size() - 1) / 2 > fingerprintMax) return false;
  fp.Known = true;
  fp.Len = uint8_t((s.size() - 1) / 2);
  for (size_t i = 0; i < fp.Len; i++) {
    int hi = hexDigit(s[1 + 2 * i]), lo = hexDigit(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    fp.Bytes[i] = char(hi * 16 + lo);
  }
  return true;
}

bool toFlag(const std::string& s, bool& b) {
  if (s != "0" && s != "1") return false;
  b = s == "1";
  return true;
}

// The entries of one sealed part of the file (the whole copy, or one
// change) as their lines are read.
struct Building {
  Building(std::vector<SavedTask>& out, std::vector<size_t>* slots) : Out(out), Slots(slots) {}
  std::vector<SavedTask>& Out;
  std::vector<size_t>* Slots;  // a change's: the place each entry replaces
  // The entry being read.
  SavedTask Task;
  bool Started = false;
  bool HaveSlot = false;
  bool HaveKeywords = false;
  bool HaveFollowed = false;
  bool HavePrevious = false;
  size_t Slot = 0;
  bool HaveCounts = false;
  std::string Path;
  int64_t Offset = 0;
  Fingerprint Fp;
  std::optional<platform::FileId> Id;
  std::vector<platform::FileId> Retired;
  std::vector<LeftFile> Left;

  void reset() {
    Task = SavedTask{};
    Started = HaveSlot = HaveKeywords = HaveFollowed = HavePrevious = HaveCounts = false;
    Path.clear();
    Offset = 0;
    Fp = Fingerprint{};
    Id.reset();
    Retired.clear();
    Left.clear();
  }
};

// Ends the entry being read; the reason it cannot be, or nullptr.
const char* finish(Building& b) {
  if (!b.Started) return nullptr;
  if (!b.HaveFollowed || !b.HavePrevious) return "an entry without its \"followed\" or \"previous\" line";
  b.Task.Kept.File =
      Followed(std::move(b.Path), b.Offset, b.Fp, b.Id, std::move(b.Retired), std::move(b.Left));
  if (!b.Task.Kept.File.valid()) return "a followed file whose offset and bytes before it do not agree";
  b.Out.push_back(std::move(b.Task));
  if (b.Slots) b.Slots->push_back(b.Slot);
  b.reset();
  return nullptr;
}

// Reads one line into b; the reason it is wrong, or nullptr.
const char* readLine(const Line& l, int64_t nowMs, Building& b) {
  const std::vector<std::string>& f = l.Fields;
  if (l.Key == "slot") {
    if (!b.Slots) return "a \"slot\" line in the whole copy";
    if (const char* why = finish(b)) return why;
    if (f.size() != 1 || !toNumber(f[0], b.Slot)) return "a \"slot\" line without its place";
    b.HaveSlot = true;
    return nullptr;
  }
  if (l.Key == "task") {
    if (f.size() != 3) return "a \"task\" line without its 3 fields";
    if (const char* why = finish(b)) return why;
    if (b.Slots && !b.HaveSlot) return "a changed entry without its \"slot\" line";
    b.Started = true;
    b.Task.Name = f[0];
    b.Task.Pattern = f[1];
    return toNumber(f[2], b.Task.PolledAtMs) ? nullptr : "a \"task\" line without its time";
  }
  if (!b.Started) return "a line before any \"task\" line";
  if (l.Key == "keywords") {
    if (b.HaveKeywords || b.HaveFollowed) return "a \"keywords\" line out of its place";
    b.HaveKeywords = true;
    b.Task.Keywords = f;
    return nullptr;
  }
  if (l.Key == "followed") {
    if (f.size() != 4 || b.HaveFollowed) return "a \"followed\" line not as it must be";
    b.HaveFollowed = true;
    b.Path = f[0];
    if (!toNumber(f[1], b.Offset) || !toIdentity(f[2], b.Id) || !toBytes(f[3], b.Fp))
      return "a \"followed\" line with a bad offset, identity or bytes before the offset";
    return nullptr;
  }
  if (l.Key == "retired") {
    std::optional<platform::FileId> id;
    if (f.size() != 1 || !toIdentity(f[0], id) || !id) return "a \"retired\" line without an identity";
    b.Retired.push_back(*id);
    return nullptr;
  }
  if (l.Key == "left") {
    LeftFile lf;
    std::optional<platform::FileId> id;
    if (f.size() != 6 || !toIdentity(f[2], id) || !id || !toNumber(f[3], lf.Offset) ||
        !toBytes(f[4], lf.Fp) || !toNumber(f[5], lf.Size))
      return "a \"left\" line not as it must be";
    lf.Path = f[0];
    lf.Dir = f[1];
    lf.Id = *id;
    lf.GrewAtMs = nowMs;
    b.Left.push_back(std::move(lf));
    return nullptr;
  }
  if (l.Key == "previous") {
    if (f.size() != 1 || b.HavePrevious || !toFlag(f[0], b.Task.Kept.PreviousComplete))
      return "a \"previous\" line not as it must be";
    b.HavePrevious = true;
    return nullptr;
  }
  if (l.Key == "seen") {
    Seen s;
    std::optional<platform::FileId> id;
    if (f.size() != 5 || !b.HavePrevious || !toNumber(f[1], s.Status.Size) ||
        !toNumber(f[2], s.Status.ModTime) || !toFlag(f[3], s.Status.IsDir) || !toIdentity(f[4], id))
      return "a \"seen\" line not as it must be";
    s.Path = f[0];
    if (id) {
      s.Status.HasId = true;
      s.Status.Id = *id;
    }
    b.Task.Kept.Previous.push_back(std::move(s));
    return nullptr;
  }
  SavedCounts& c = b.Task.Counts;
  if (l.Key == "counts") {
    if (f.size() != 5 || b.HaveCounts) return "a \"counts\" line not as it must be";
    b.HaveCounts = true;
    bool ok = toNumber(f[0], c.LinesRead) && toNumber(f[1], c.BytesRead) && toNumber(f[2], c.FileSwitches) &&
              toNumber(f[3], c.ReadErrors) && toNumber(f[4], c.LastPollMs);
    return ok ? nullptr : "a \"counts\" line with a bad number";
  }
  if (l.Key == "matched") {
    uint64_t n = 0;
    if (f.size() != 2 || !b.HaveCounts || !toNumber(f[1], n)) return "a \"matched\" line not as it must be";
    c.Matches.emplace_back(f[0], n);
    return nullptr;
  }
  return "an unknown line";
}

// The lines of body, the first being line firstLine of the file.
StateParse parseBody(std::string_view body, size_t firstLine, int64_t nowMs, Building& b) {
  Line l;
  size_t line = firstLine;
  for (; !body.empty(); line++) {
    size_t nl = body.find('\n');
    const char* why = nullptr;
    if (nl == std::string_view::npos) why = "a line without its line feed";
    else if (!splitLine(body.substr(0, nl), l)) why = "an unknown escape";
    else why = readLine(l, nowMs, b);
    if (why) return StateParse{why, line, 0};
    body.remove_prefix(nl + 1);
  }
  if (const char* why = finish(b)) return StateParse{why, line, 0};
  return {};
}

// One sealed part of the text from its start: its body, and where the next
// one starts; "" as Error when it is whole and its checksum right. cut: the
// text ended before its checksum line did.
struct Sealed {
  std::string_view Body;
  size_t Next = 0;
  size_t EndLine = 0;  // the line of its "end", from 1
  bool Cut = false;
  const char* Error = nullptr;
};

Sealed sealedAt(std::string_view text, size_t from, size_t firstLine) {
  // The last line: "end", a tab, 8 hex digits, a line feed.
  constexpr size_t endLine = 4 + 8 + 1;
  Sealed s;
  size_t at = from, line = firstLine;
  while (at < text.size() && text.compare(at, 4, "end\t") != 0) {
    size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    line++;
  }
  s.EndLine = line;
  if (text.size() - at < endLine) {
    s.Cut = true;
    s.Error = "the text ends before the checksum line";
    return s;
  }
  s.Body = text.substr(from, at - from);
  s.Next = at + endLine;
  uint32_t want = 0;
  auto [end, ec] = std::from_chars(text.data() + at + 4, text.data() + at + 12, want, 16);
  if (ec != std::errc() || end != text.data() + at + 12 || text[at + 12] != '\n')
    s.Error = "a checksum line not as it must be";
  else if (stateCrc32(s.Body) != want) s.Error = "a checksum that does not match";
  return s;
}

}  // namespace

SavedCounts saveCounts(const TaskCounts& c, const std::vector<std::string>& keywords, int64_t lastPollMs) {
  SavedCounts s{c.LinesRead, c.BytesRead, c.FileSwitches, c.ReadErrors, lastPollMs, {}};
  for (size_t k = 0; k < c.Matches.size() && k < keywords.size(); k++)
    if (c.Matches[k] > 0) s.Matches.emplace_back(keywords[k], c.Matches[k]);
  return s;
}

TaskCounts countsFor(const SavedCounts& s, const std::vector<std::string>& keywords) {
  TaskCounts c{s.LinesRead, s.BytesRead, s.FileSwitches, s.ReadErrors, {}};
  for (const auto& [kw, n] : s.Matches) {
    auto at = std::find(keywords.begin(), keywords.end(), kw);
    if (at != keywords.end()) {
      size_t k = size_t(at - keywords.begin());
      if (c.Matches.size() <= k) c.Matches.resize(k + 1, 0);
      c.Matches[k] += n;
    }
  }
  return c;
}

std::string formatState(const std::vector<SavedTask>& tasks) {
  std::string out = header;
  for (const SavedTask& t : tasks) formatTask(out, t);
  return sealState(std::move(out));
}

std::string formatChanges(const std::vector<ChangedTask>& changes) {
  std::string out;
  for (const ChangedTask& c : changes) {
    out += "slot";
    number(out, int64_t(c.Slot));
    out += '\n';
    formatTask(out, *c.Task);
  }
  return sealState(std::move(out));
}

std::string sealState(std::string text) {
  char sum[16];
  auto [end, ec] = std::to_chars(sum, sum + sizeof sum, stateCrc32(text), 16);
  (void)ec;
  text += "end\t";
  text.append(size_t(8 - (end - sum)), '0');
  text.append(sum, end);
  text += '\n';
  return text;
}

StateParse parseState(std::string_view text, int64_t nowMs, std::vector<SavedTask>& out) {
  out.clear();
  auto refused = [&](StateParse p) {
    out.clear();
    return p;
  };
  std::string_view h = header, first = firstHeader;
  bool current = text.substr(0, h.size()) == h;
  if (!current && text.substr(0, first.size()) != first)
    return refused({"not a state file of this version", 1, 0});
  Sealed whole = sealedAt(text, 0, 1);
  if (whole.Error) return refused({whole.Error, whole.EndLine, 0});
  Building b{out, nullptr};
  if (StateParse p = parseBody(whole.Body.substr(h.size()), 2, nowMs, b); !p.ok()) return refused(p);
  size_t line = whole.EndLine + 1;
  for (size_t at = whole.Next; at < text.size();) {
    if (!current) return refused({"a change after a whole copy of the first version", line, 0});
    Sealed change = sealedAt(text, at, line);
    // A change that is the last thing in the file and not whole was cut
    // short by a crash during its write: the state is the one before it.
    if (change.Error && (change.Cut || change.Next == text.size()))
      return StateParse{"", 0, text.size() - at};
    if (change.Error) return refused({change.Error, change.EndLine, 0});
    std::vector<SavedTask> entries;
    std::vector<size_t> slots;
    Building c{entries, &slots};
    if (StateParse p = parseBody(change.Body, line, nowMs, c); !p.ok()) return refused(p);
    for (size_t i = 0; i < entries.size(); i++) {
      if (slots[i] >= out.size()) return refused({"a change of an entry the file does not hold", line, 0});
      out[slots[i]] = std::move(entries[i]);
    }
    line = change.EndLine + 1;
    at = change.Next;
  }
  return {};
}
