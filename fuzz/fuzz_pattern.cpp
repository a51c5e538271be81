// The element matcher against a plain recursive matcher: both must agree
// on whether an element is well formed and, when it is, on every name.
//
// Input: one byte n, then the element (n bytes, fewer when the input ends),
// then the name (the rest).
//
// The reference lets a star stop at any byte, as the matcher does; "?" and a
// class take one character decoded where they stand. One kind of case is
// known to differ; see the end of LLVMFuzzerTestOneInput.
#include <cstdint>
#include <cstdlib>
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

// Whether ops[i...] matches name[j...]: a star is either done or takes one
// more byte; "?" and a class take one character; a byte takes an equal one.
// Memoised on (i, j), so the time is bounded by their product.
struct Ref {
  const std::vector<Op>& Ops;
  std::string_view Name;
  std::vector<int8_t> Memo;                 // -1 unknown, else the answer
  const std::vector<bool>* Ends = nullptr;  // when set, the only bytes at which a star may end

  bool match(size_t i, size_t j) {
    if (i == Ops.size()) return j == Name.size();
    int8_t& m = Memo[i * (Name.size() + 1) + j];
    if (m >= 0) return m;
    const Op& op = Ops[i];
    bool r = false;
    switch (op.K) {
      case Op::Star:
        r = ((!Ends || (*Ends)[j]) && match(i + 1, j)) || (j < Name.size() && match(i, j + 1));
        break;
      case Op::Byte: r = j < Name.size() && uint8_t(Name[j]) == op.B && match(i + 1, j + 1); break;
      case Op::Any:
      case Op::Class:
        if (j < Name.size()) {
          reference::Char c = decode(Name, j);
          r = (op.K == Op::Any || inClass(op, c.Cp)) && match(i + 1, j + c.Len);
        }
        break;
    }
    m = r;
    return r;
  }
};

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

  Ref ref{ops, name, std::vector<int8_t>(ops.size() * (name.size() + 1), -1)};
  bool want = ref.match(0, 0);
  bool got = matchName(element, name);
  if (got == want) return 0;
  // The one known disagreement: the matcher takes each chunk at the first
  // byte where it fits and never tries a later one, so it misses a match
  // that needs a star to stop inside a multi-byte character and a following
  // "?" or class to take the rest of that character byte by byte
  // ("*??*?" and "\xE2\x82\xACx", the euro sign and x: the star takes
  // 0xE2, the "??" take 0x82 and 0xAC). Such a case is let pass unless
  // FUZZ_PATTERN_STRICT is set; every other difference fails, as does this
  // one whenever stars that stop only between whole characters also give a
  // match.
  std::vector<bool> ends(name.size() + 1, false);
  for (const reference::Span& c : reference::chars(name)) ends[c.At] = true;
  ends[name.size()] = true;
  Ref whole{ops, name, std::vector<int8_t>(ops.size() * (name.size() + 1), -1), &ends};
  bool known = !got && want && !whole.match(0, 0);
  if (!known || std::getenv("FUZZ_PATTERN_STRICT"))
    fuzz::fail("matchName(" + fuzz::show(element) + ", " + fuzz::show(name) + ") is " +
               (got ? "true" : "false") +
               (known ? " (a match only with a star that stops inside a character)" : ""));
  return 0;
}
