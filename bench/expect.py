"""An independent count of the alert records a log should produce.

Written from the matching rule, not from the program's code:
  - a line ends at a line feed; bytes after the last line feed are not a line;
  - the line is trimmed of Unicode White_Space at both ends (decoded from each
    end; a byte that does not begin a valid UTF-8 sequence is not white space);
  - a text of bytes below 0x80 is lowercased A-Z -> a-z; any other text is
    decoded as UTF-8, every byte outside a valid sequence becoming U+FFFD,
    and each character replaced by its simple lowercase mapping (field 13 of
    UnicodeData.txt; Python's str.lower() is the full mapping and differs);
  - a keyword is found when it is not empty and its lowercase form occurs in
    the lowercase form of the trimmed line; the first keyword in list order
    that is found is the one recorded.

`scan` returns the number of records, a digest of what they hold (keyword and
trimmed line, in order, without the time stamp), the count per keyword and
the longest line.
"""

import codecs
import hashlib
import sys

UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"
COUNTER_VERSION = 3

_WHITE = [0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680] + list(range(0x2000, 0x200B)) \
    + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
# Each White_Space character is a complete UTF-8 sequence on its own, and none
# of them starts with a continuation byte, so matching whole encodings at the
# ends is the same as decoding a character from each end.
_WHITE_BYTES = sorted({chr(c).encode() for c in _WHITE}, key=len, reverse=True)
_ASCII_WHITE = b" \t\n\v\f\r"
# Up to this many keywords the block is searched for each; past it, each line
# is cut into pieces of each keyword length, which are looked up.
FEW_KEYWORDS = 200


def _per_byte_replace(err):
    # Python replaces a maximal invalid subpart by one U+FFFD; the rule wants
    # one per byte.
    return "\ufffd" * (err.end - err.start), err.end


codecs.register_error("bench-per-byte", _per_byte_replace)

_LOWER = None


def _lower_table():
    global _LOWER
    if _LOWER is None:
        table = {}
        with open(UNICODE_DATA, encoding="ascii") as f:
            for row in f:
                fields = row.split(";")
                if fields[13]:
                    table[int(fields[0], 16)] = int(fields[13], 16)
        _LOWER = table
    return _LOWER


def lower_form(text):
    """The lowercase form of a byte string, as a str."""
    if text.isascii():
        return text.lower().decode("ascii")
    return text.decode("utf-8", "bench-per-byte").translate(_lower_table())


def trim(line):
    if line.isascii():
        return line.strip(_ASCII_WHITE)
    start, end = 0, len(line)
    moved = True
    while moved and start < end:
        moved = False
        for w in _WHITE_BYTES:
            if line.startswith(w, start, end):
                start += len(w)
                moved = True
                break
    moved = True
    while moved and start < end:
        moved = False
        for w in _WHITE_BYTES:
            if line.endswith(w, start, end):
                end -= len(w)
                moved = True
                break
    return line[start:end]


def first_keyword(line, keywords, lowered_keywords):
    """The keyword recorded for a trimmed line, or None."""
    low = lower_form(line)
    for kw, lk in zip(keywords, lowered_keywords):
        if lk and lk in low:
            return kw
    return None


class Tally:
    def __init__(self, keywords):
        self.keywords = list(keywords)
        self.lowered = [lower_form(k) for k in self.keywords]
        self.ascii_lowered = [lk.encode() if lk.isascii() else None for lk in self.lowered]
        # With many keywords each line is cut into all its pieces of each
        # keyword length, which are looked up: the cost does not grow with
        # the number of keywords.
        self.by_length = {}
        for i, lk in enumerate(self.ascii_lowered):
            if lk:
                self.by_length.setdefault(len(lk), {}).setdefault(lk, i)
        self.count = 0
        self.by_keyword = {k.decode("utf-8", "replace"): 0 for k in self.keywords}
        self.digest = hashlib.sha256()
        self.longest = 0

    def _record(self, kw, trimmed):
        self.count += 1
        self.by_keyword[kw.decode("utf-8", "replace")] += 1
        self.digest.update(b"(" + kw + b") " + trimmed + b"\n")

    def _line(self, line, keywords=None, lowered=None):
        trimmed = trim(line)
        if keywords is None:
            keywords, lowered = self.keywords, self.lowered
        kw = first_keyword(trimmed, keywords, lowered)
        if kw is not None:
            self._record(kw, trimmed)

    def feed(self, block):
        """Takes whole lines, each ended by a line feed."""
        if block.isascii() and all(a is not None for a in self.ascii_lowered):
            self._ascii_block(block)
        else:
            lines = block.split(b"\n")
            lines.pop()
            for line in lines:
                if len(line) > self.longest:
                    self.longest = len(line)
                self._line(line)

    def _ascii_block(self, block):
        low = block.lower()
        if len(self.keywords) <= FEW_KEYWORDS:
            self._few(block, low)
        else:
            self._many(block, low)
        longest = max(map(len, block.split(b"\n")))
        if longest > self.longest:
            self.longest = longest

    def _few(self, block, low):
        # Only lines that hold a keyword are looked at one by one.
        starts = set()
        for lk in self.ascii_lowered:
            if not lk:
                continue
            pos = low.find(lk)
            while pos >= 0:
                start = low.rfind(b"\n", 0, pos) + 1
                starts.add(start)
                pos = low.find(lk, low.find(b"\n", pos) + 1)
        for start in sorted(starts):
            end = block.find(b"\n", start)
            self._line(block[start:end])

    def _many(self, block, low):
        # Only lines that hold a keyword are looked at one by one, each with
        # the keywords found in it.
        at = 0
        for line in low.split(b"\n")[:-1]:
            n = len(line)
            which = set()
            for size, table in self.by_length.items():
                if size <= n:
                    for piece in map(line.__getitem__, map(slice, range(n - size + 1), range(size, n + 1))):
                        if piece in table:
                            which.add(table[piece])
            if which:
                which = sorted(which)
                self._line(block[at:at + n], [self.keywords[i] for i in which],
                           [self.lowered[i] for i in which])
            at += n + 1


def scan(path, keywords, block_size=8 << 20):
    """Tallies the records that appending file `path` to a followed log gives."""
    tally = Tally(keywords)
    rest = b""
    with open(path, "rb") as f:
        while True:
            data = f.read(block_size)
            if not data:
                break
            data = rest + data
            cut = data.rfind(b"\n")
            if cut < 0:
                rest = data
                continue
            tally.feed(data[:cut + 1])
            rest = data[cut + 1:]
    # `rest` is an incomplete last line: not a line.
    return {"count": tally.count, "digest": tally.digest.hexdigest(),
            "by_keyword": tally.by_keyword, "longest_line": tally.longest}


def main(argv):
    if len(argv) != 3:
        print("usage: expect.py FILE KEYWORD[,KEYWORD...]", file=sys.stderr)
        return 2
    keywords = [k.strip().encode() for k in argv[2].split(",")]
    print(scan(argv[1], keywords))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
