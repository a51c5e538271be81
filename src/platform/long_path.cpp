// Long and rewritten paths: when a path needs the \\?\ form, and that form.
#include "platform/long_path.h"

#include <vector>

#include "platform/ascii.h"
#include "platform/path_syntax.h"
#include "platform/utf.h"

namespace {

bool sep(char c) { return c == '\\' || c == '/'; }

// "\\?\", "\\.\" and "\??\", with either slash: the system takes these
// without the Win32 rewriting, or they name a device; left alone.
bool isDeviceForm(std::string_view p) {
  if (p.size() < 4 || !sep(p[0]) || !sep(p[3])) return false;
  return (sep(p[1]) && (p[2] == '.' || p[2] == '?')) || (p[1] == '?' && p[2] == '?');
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// A reserved device name, compared on the part before the first dot with
// trailing spaces dropped, as Win32 does ("NUL", "nul.log", "Com1 .txt").
bool isDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (equalsFold(base, d)) return true;
  if (base.size() < 4 || !(equalsFold(base.substr(0, 3), "com") || equalsFold(base.substr(0, 3), "lpt")))
    return false;
  std::string_view n = base.substr(3);
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" ||
         n == "\xC2\xB3";  // superscript 1, 2, 3
}

}  // namespace

bool hasRewrittenName(std::string_view path) {
  size_t i = volumeLength(windowsSyntax, path);
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !sep(path[j])) j++;
    std::string_view e = path.substr(i, j - i);
    if (!e.empty() && e != "." && e != "..") {
      if (e.back() == '.' || e.back() == ' ' || isDeviceName(e)) return true;
    }
    i = j + 1;
  }
  return false;
}

std::string_view relativeAnchor(std::string_view path) {
  if (isDeviceForm(path)) return {};
  size_t vol = volumeLength(windowsSyntax, path);
  bool rooted = vol < path.size() && sep(path[vol]);
  if (vol == 2 && path[1] == ':') return rooted ? std::string_view() : path.substr(0, 2);
  if (vol > 0) return {};  // a network share
  return ".";
}

std::string fullPath(std::string_view path, std::string_view anchorDir) {
  size_t vol = volumeLength(windowsSyntax, path);
  bool rooted = vol < path.size() && sep(path[vol]);
  std::string joined;
  if (vol == 2 && path[1] == ':' && !rooted) {
    joined.append(anchorDir).append("\\").append(path.substr(2));
  } else if (vol > 0) {
    joined = path;
  } else if (rooted) {
    joined.append(anchorDir.substr(0, volumeLength(windowsSyntax, anchorDir))).append(path);
  } else {
    joined.append(anchorDir).append("\\").append(path);
  }

  size_t v = volumeLength(windowsSyntax, joined);
  std::string out = joined.substr(0, v);
  for (char& c : out)
    if (c == '/') c = '\\';
  std::vector<std::string_view> elems;
  std::string_view rest = std::string_view(joined).substr(v);
  for (size_t i = 0; i < rest.size();) {
    size_t j = i;
    while (j < rest.size() && !sep(rest[j])) j++;
    std::string_view e = rest.substr(i, j - i);
    if (e == "..") {
      if (!elems.empty()) elems.pop_back();
    } else if (!e.empty() && e != ".") {
      elems.push_back(e);
    }
    i = j + 1;
  }
  out += '\\';
  for (size_t k = 0; k < elems.size(); k++) {
    if (k) out += '\\';
    out.append(elems[k]);
  }
  // A trailing separator stays, as the system keeps it.
  if (!elems.empty() && sep(joined.back())) out += '\\';
  return out;
}

std::string systemPath(std::string_view path, std::string_view anchorDir) {
  if (path.empty() || isDeviceForm(path)) return std::string(path);
  // Without the directory it starts from, the path can only go as it is.
  if (!relativeAnchor(path).empty() && anchorDir.empty()) return std::string(path);
  std::string full = fullPath(path, anchorDir);
  if (utf16Length(full) < longPathThreshold && !hasRewrittenName(full)) return std::string(path);
  if (isDeviceForm(full)) return full;  // the current directory is in \\?\ form itself
  if (full.size() > 2 && sep(full[0]) && sep(full[1])) return "\\\\?\\UNC\\" + full.substr(2);
  return "\\\\?\\" + full;
}
