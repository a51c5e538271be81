"""Checks of the benchmark's independent counter: if it were wrong, every
scan would fail or, worse, pass on wrong records.

Run: /usr/bin/python3 -m unittest discover -s bench -p 'test_*.py'
"""

import os
import tempfile
import unittest

import expect

KW = [b"Error", b"Critical", b"ORA-", b"Deadlock"]


class KeywordRule(unittest.TestCase):
    def test_first_keyword(self):
        cases = [
            # (line, keywords, expected keyword or None)
            (b"disk ERROR on vol1", KW, b"Error"),
            (b"ORA-00060: deadlock detected", KW, b"ORA-"),
            (b"deadlock then error", KW, b"Error"),  # list order, not position
            (b"errand and critic", KW, None),
            ("DEADLOC\u212a".encode(), KW, b"Deadlock"),  # Kelvin sign -> k
            ("CR\u0130T\u0130CAL".encode(), KW, b"Critical"),  # dotted I -> i
            ("\u1e9e".encode(), ["\u00df".encode()], "\u00df".encode()),
            ("ΟΔΟΣ".encode(), ["οδο\u03c3".encode()], "οδο\u03c3".encode()),  # Σ -> σ
            ("ΟΔΟΣ".encode(), ["οδο\u03c2".encode()], None),  # never the final ς
            (b"x", [b"", b"x"], b"x"),  # an empty keyword never matches
            (b"", [b""], None),
            # One U+FFFD per invalid byte: two bytes match a two-byte invalid keyword.
            (b"a\xb4\xedb", [b"\xce\xf3"], b"\xce\xf3"),
            (b"a\xb4b", [b"\xce\xf3"], None),
            # A truncated sequence is two invalid bytes here, one U+FFFD in Python.
            (b"\xe2\x82z", [b"\xff\xffz"], b"\xff\xffz"),
        ]
        for line, keywords, want in cases:
            with self.subTest(line=line, keywords=keywords):
                lowered = [expect.lower_form(k) for k in keywords]
                self.assertEqual(expect.first_keyword(line, keywords, lowered), want)

    def test_trim(self):
        cases = [
            (b" \t ab c \r", b"ab c"),
            ("\u3000\u00a0ab\u2003\u205f".encode(), b"ab"),
            (b"\x85ab\xa0", b"\x85ab\xa0"),  # lone bytes are not white space
            ("\ufeffab\u200b".encode(), "\ufeffab\u200b".encode()),  # not white space
            (b"\xe2\xc2\xa0", b"\xe2"),
            ("\u2028 \u2029".encode(), b""),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(expect.trim(line), want)


class Scan(unittest.TestCase):
    def scan(self, data, **kw):
        fd, path = tempfile.mkstemp()
        try:
            os.write(fd, data)
            os.close(fd)
            return expect.scan(path, KW, **kw)
        finally:
            os.unlink(path)

    def bulk_agrees_with_lines(self, keywords, lines):
        """The tally of the lines fed as one block equals that of the lines
        one by one (count, digest, per keyword); returns the first."""
        bulk, single = expect.Tally(keywords), expect.Tally(keywords)
        bulk.feed(b"\n".join(lines) + b"\n")
        for line in lines:
            single._line(line)
        self.assertEqual((bulk.count, bulk.digest.hexdigest(), bulk.by_keyword),
                         (single.count, single.digest.hexdigest(), single.by_keyword))
        return bulk

    def test_counts_complete_lines_only(self):
        r = self.scan(b"an error\nfine\nCRITICAL\r\nlast error without end")
        self.assertEqual((r["count"], r["by_keyword"]["Error"], r["by_keyword"]["Critical"]), (2, 1, 1))

    def test_ascii_fast_path_agrees_with_line_path(self):
        lines = [b"  x Error y  ", b"deadlock", b"ora-1 and ERROR", b"none", b"\tcritical\r",
                 b"errorerror", b"ORA-ora-"] * 30
        data = b"\n".join(lines) + b"\n"
        bulk = self.bulk_agrees_with_lines(KW, lines)
        self.assertEqual(bulk.count, 180)
        # Small reads make lines straddle the blocks.
        r = self.scan(data, block_size=7)
        self.assertEqual((r["count"], r["digest"]), (bulk.count, bulk.digest.hexdigest()))

    def test_many_keywords_agree_with_line_path(self):
        # Past FEW_KEYWORDS lines are cut into pieces: keywords that share
        # their starts, that hold one another, of one or two bytes, a start
        # that recurs in a line before the keyword does, a keyword at the
        # end of a line.
        keywords = [b"ORA-%05d" % n for n in range(0, 300000, 997)] + [
            b"PoolExhaustedError", b"PoolExhaustedErrorX", b"poolexhausted", b"com.acme.pool.PoolExhaustedError",
            b"ab", b"Error", b"ORA-", b"", b"Deadlock", b"!"]
        self.assertGreater(len(keywords), expect.FEW_KEYWORDS)
        lines = [b"ora-00997 and ora-59820", b"x ora-00998", b"pool pool poolexhaustederror",
                 b"com.acme.pool.PoolExhaustedErrorX!", b"cab", b"an error", b"DEADLOCK",
                 b"pool and cache", b"  ORA-03988\t", b"none", b"done!"] * 20
        data = b"\n".join(lines) + b"\n"
        self.assertTrue(data.isascii())  # the path under test is the one for ASCII blocks
        bulk = self.bulk_agrees_with_lines(keywords, lines)
        self.assertEqual(bulk.count, 180)
        self.assertEqual(bulk.by_keyword["PoolExhaustedError"], 40)


if __name__ == "__main__":
    unittest.main()
