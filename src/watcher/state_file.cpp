// The state file's text:
//
//   brantle state 1
//   task     <name> <pattern> <polled at, ms since 1970>
//   followed <path> <offset> <identity> <bytes before the offset>
//   retired  <identity>
//   left     <path> <dir> <identity> <offset> <bytes before it> <size>
//   previous <1 when that poll's listing was complete, else 0>
//   seen     <path> <size> <time, ns since 1970> <1 for a directory> <identity>
//   counts   <lines read> <bytes read> <files taken up> <read errors> <last poll that could read, ms>
//   matched  <keyword as written> <matches>
//   end      <CRC-32 of every byte before this line, 8 hex digits>
//
// Fields are separated by one tab; a tab, line feed, carriage return or
// backslash in a field is written \t, \n, \r or \\. An identity is "-"
// (none) or volume:index:birth; the bytes before an offset are "-" (not
// known) or "=" and their hex digits, then, once the file's text was told
// by its first bytes, ":8" (bytes), ":le" or ":be" (UTF-16); without it the
// next read looks at them again. A task's lines follow its "task" line;
// every list may be empty. "counts" (at most once) and "matched" keep the
// metrics' counters; a task without them (a file of an earlier version)
// counts from 0.
#include "watcher/state_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>

const char* const stateFile = "state.dat";

namespace {

const char* const header = "brantle state 1\n";

uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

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

// A task's entry as its lines are read; made into a SavedTask at its end.
struct Building {
  SavedTask Task;
  bool Started = false;
  bool HaveFollowed = false;
  bool HavePrevious = false;
  bool HaveCounts = false;
  std::string Path;
  int64_t Offset = 0;
  Fingerprint Fp;
  std::optional<platform::FileId> Id;
  std::vector<platform::FileId> Retired;
  std::vector<LeftFile> Left;
};

bool finish(Building& b, std::vector<SavedTask>& out) {
  if (!b.Started) return true;
  if (!b.HaveFollowed || !b.HavePrevious) return false;
  b.Task.Kept.File =
      Followed(std::move(b.Path), b.Offset, b.Fp, b.Id, std::move(b.Retired), std::move(b.Left));
  if (!b.Task.Kept.File.valid()) return false;
  out.push_back(std::move(b.Task));
  b = Building{};
  return true;
}

bool readLine(const Line& l, int64_t nowMs, Building& b, std::vector<SavedTask>& out) {
  const std::vector<std::string>& f = l.Fields;
  if (l.Key == "task") {
    if (f.size() != 3 || !finish(b, out)) return false;
    b.Started = true;
    b.Task.Name = f[0];
    b.Task.Pattern = f[1];
    return toNumber(f[2], b.Task.PolledAtMs);
  }
  if (!b.Started) return false;
  if (l.Key == "followed") {
    if (f.size() != 4 || b.HaveFollowed) return false;
    b.HaveFollowed = true;
    b.Path = f[0];
    return toNumber(f[1], b.Offset) && toIdentity(f[2], b.Id) && toBytes(f[3], b.Fp);
  }
  if (l.Key == "retired") {
    std::optional<platform::FileId> id;
    if (f.size() != 1 || !toIdentity(f[0], id) || !id) return false;
    b.Retired.push_back(*id);
    return true;
  }
  if (l.Key == "left") {
    LeftFile lf;
    std::optional<platform::FileId> id;
    if (f.size() != 6 || !toIdentity(f[2], id) || !id || !toNumber(f[3], lf.Offset) ||
        !toBytes(f[4], lf.Fp) || !toNumber(f[5], lf.Size))
      return false;
    lf.Path = f[0];
    lf.Dir = f[1];
    lf.Id = *id;
    lf.GrewAtMs = nowMs;
    b.Left.push_back(std::move(lf));
    return true;
  }
  if (l.Key == "previous") {
    if (f.size() != 1 || b.HavePrevious) return false;
    b.HavePrevious = true;
    return toFlag(f[0], b.Task.Kept.PreviousComplete);
  }
  if (l.Key == "seen") {
    Seen s;
    std::optional<platform::FileId> id;
    if (f.size() != 5 || !b.HavePrevious || !toNumber(f[1], s.Status.Size) ||
        !toNumber(f[2], s.Status.ModTime) || !toFlag(f[3], s.Status.IsDir) || !toIdentity(f[4], id))
      return false;
    s.Path = f[0];
    if (id) {
      s.Status.HasId = true;
      s.Status.Id = *id;
    }
    b.Task.Kept.Previous.push_back(std::move(s));
    return true;
  }
  SavedCounts& c = b.Task.Counts;
  if (l.Key == "counts") {
    if (f.size() != 5 || b.HaveCounts) return false;
    b.HaveCounts = true;
    return toNumber(f[0], c.LinesRead) && toNumber(f[1], c.BytesRead) && toNumber(f[2], c.FileSwitches) &&
           toNumber(f[3], c.ReadErrors) && toNumber(f[4], c.LastPollMs);
  }
  if (l.Key == "matched") {
    uint64_t n = 0;
    if (f.size() != 2 || !b.HaveCounts || !toNumber(f[1], n)) return false;
    c.Matches.emplace_back(f[0], n);
    return true;
  }
  return false;
}

bool parseBody(std::string_view body, int64_t nowMs, std::vector<SavedTask>& out) {
  Building b;
  Line l;
  while (!body.empty()) {
    size_t nl = body.find('\n');
    if (nl == std::string_view::npos) return false;
    if (!splitLine(body.substr(0, nl), l) || !readLine(l, nowMs, b, out)) return false;
    body.remove_prefix(nl + 1);
  }
  return finish(b, out);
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

std::string sealState(std::string text) {
  char sum[16];
  auto [end, ec] = std::to_chars(sum, sum + sizeof sum, crc32(text), 16);
  (void)ec;
  text += "end\t";
  text.append(size_t(8 - (end - sum)), '0');
  text.append(sum, end);
  text += '\n';
  return text;
}

bool parseState(std::string_view text, int64_t nowMs, std::vector<SavedTask>& out) {
  out.clear();
  // The last line: "end", a tab, 8 hex digits, a line feed.
  constexpr size_t endLine = 4 + 8 + 1;
  std::string_view h = header;
  if (text.size() < h.size() + endLine || text.substr(0, h.size()) != h) return false;
  std::string_view body = text.substr(0, text.size() - endLine);
  std::string_view tail = text.substr(body.size());
  uint32_t want = 0;
  auto [end, ec] = std::from_chars(tail.data() + 4, tail.data() + 12, want, 16);
  if (tail.substr(0, 4) != "end\t" || tail.back() != '\n' || ec != std::errc() || end != tail.data() + 12 ||
      crc32(body) != want || !parseBody(body.substr(h.size()), nowMs, out)) {
    out.clear();
    return false;
  }
  return true;
}
