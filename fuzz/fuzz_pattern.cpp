// The element matcher against a plain reading of its rule: both must agree
// on whether an element is well formed and, when it is, on every name.
//
// Input: one byte n, then the element (n bytes, fewer when the input ends),
// then the name (the rest).
//
// The rule: the element is cut at its stars (outside a class) into runs of
// operators, adjacent stars counting as one. The run before the first star
// must match at the start of the name. Each star then lets its run begin at
// the first byte, from where the previous run ended, at which the run
// matches (the last run: matches and ends the name), and that place is kept:
// no later one is tried. A star at the end takes the rest. In a run, a byte
// takes an equal byte; "?" and a class take one character decoded where it
// stands, so a star may stop inside a multi-byte character.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "patterns/pattern.h"

namespace {

using reference::decode;

// One operator of an element.
struct Op {
  enum Kind { Star, Byte, Any, Class } K = Star;
  uint8_t B = 0;                                      // Byte
  bool Negated = false;                               // Class
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;  // Class, a member is lo == hi
};

Op op(Op::Kind k, uint8_t b = 0) {
  Op o;
  o.K = k;
  o.B = b;
  return o;
}

// A member or the end of a range: one well-formed character that is not
// "-" or "]".
bool member(std::string_view e, size_t& i, uint32_t& cp) {
  if (i >= e.size() || e[i] == '-' || e[i] == ']') return false;
  reference::Char c = decode(e, i);
  if (c.Cp == 0xFFFD && c.Len == 1) return false;  // not well formed
  cp = c.Cp;
  i += c.Len;
  return true;
}

// Reads the element into operators; false when it is malformed.
bool parse(std::string_view e, std::vector<Op>& ops) {
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    if (c == '*') {
      ops.push_back(op(Op::Star));
      i++;
    } else if (c == '?') {
      ops.push_back(op(Op::Any));
      i++;
    } else if (c == '[') {
      Op cls = op(Op::Class);
      i++;
      if (i < e.size() && e[i] == '^') {
        cls.Negated = true;
        i++;
      }
      for (;;) {
        if (i >= e.size()) return false;  // not closed
        if (e[i] == ']' && !cls.Ranges.empty()) {
          i++;
          break;
        }
        uint32_t lo, hi;
        if (!member(e, i, lo)) return false;
        hi = lo;
        if (i < e.size() && e[i] == '-') {
          i++;
          if (!member(e, i, hi)) return false;
        }
        cls.Ranges.push_back({lo, hi});
      }
      ops.push_back(std::move(cls));
    } else {
      ops.push_back(op(Op::Byte, uint8_t(c)));
      i++;
    }
  }
  return true;
}

bool inClass(const Op& op, uint32_t cp) {
  bool hit = false;
  for (auto [lo, hi] : op.Ranges)
    if (lo <= cp && cp <= hi) hit = true;
  return hit != op.Negated;
}

// A run of operators, and whether a star stands before it.
struct Run {
  bool Star = false;
  std::vector<Op> Ops;
};

std::vector<Run> runs(const std::vector<Op>& ops) {
  std::vector<Run> out(1);
  for (const Op& o : ops) {
    if (o.K != Op::Star) out.back().Ops.push_back(o);
    else if (out.back().Ops.empty()) out.back().Star = true;  // "**" is "*"
    else out.push_back(Run{true, {}});
  }
  return out;
}

constexpr size_t none = std::string_view::npos;

// Where the operators end when they begin at name[at], or none.
size_t runEnd(const std::vector<Op>& ops, std::string_view name, size_t at) {
  for (const Op& op : ops) {
    if (at >= name.size()) return none;
    if (op.K == Op::Byte) {
      if (uint8_t(name[at]) != op.B) return none;
      at++;
    } else {
      reference::Char c = decode(name, at);
      if (op.K == Op::Class && !inClass(op, c.Cp)) return none;
      at += c.Len;
    }
  }
  return at;
}

// Whether the runs match the whole name by the rule above.
bool refMatch(const std::vector<Run>& rs, std::string_view name) {
  size_t at = 0;
  for (size_t k = 0; k < rs.size(); k++) {
    const Run& r = rs[k];
    bool last = k + 1 == rs.size();
    if (r.Star && r.Ops.empty()) return true;  // a star at the end
    size_t end = none;
    for (size_t from = at; from <= (r.Star ? name.size() : at) && end == none; from++) {
      size_t e = runEnd(r.Ops, name, from);
      if (e != none && (!last || e == name.size())) end = e;
    }
    if (end == none) return false;
    at = end;
  }
  return at == name.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  std::string element = fuzz::takeBytes(in, fuzz::takeByte(in));
  std::string name = fuzz::takeRest(in);

  std::vector<Op> ops;
  bool valid = parse(element, ops);
  if (validElement(element) != valid)
    fuzz::fail("validElement(" + fuzz::show(element) + ") is " + (valid ? "false" : "true"));
  if (!valid) return 0;  // a malformed element is never matched

  bool want = refMatch(runs(ops), name);
  if (matchName(element, name) != want)
    fuzz::fail("matchName(" + fuzz::show(element) + ", " + fuzz::show(name) + ") is " +
               (want ? "false" : "true"));
  return 0;
}
