"""Checks of the utf16 kind: its corpus is the ascii text in UTF-16LE behind
FF FE, its expected records are those of that text in UTF-8, and its report
gives brantle's CPU on it over brantle's CPU on the UTF-8 text.

Run: /usr/bin/python3 -m unittest discover -s bench -p 'test_*.py'
"""

import codecs
import contextlib
import io
import os
import shutil
import tempfile
import types
import unittest

import corpus
import expect
import run

MIB = 1 << 20


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench-utf16-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


class EncodeUtf16(TempDir):
    def test_round_trip(self):
        texts = [
            "",
            "plain error line\n",
            # Multi-byte sequences cut by small blocks, one outside the
            # Basic Multilingual Plane (a surrogate pair in UTF-16).
            "Ошибка 错误 \U0001f600 Σφάλμα\r\nKelvin \u212a, dotted \u0130\n",
            "no line feed at the end",
        ]
        for text in texts:
            for block in (1, 3, 7, 1 << 20):
                with self.subTest(text=text, block=block):
                    src, dst = self.path("src"), self.path("dst")
                    with open(src, "wb") as f:
                        f.write(text.encode())
                    corpus.encode_utf16(src, dst, block_size=block)
                    with open(dst, "rb") as f:
                        self.assertEqual(f.read(), codecs.BOM_UTF16_LE + text.encode("utf-16-le"))

    def test_invalid_utf8_is_refused(self):
        for data in (b"ok\n\xff\n", b"cut \xe2\x82"):
            with self.subTest(data=data):
                src, dst = self.path("src"), self.path("dst")
                with open(src, "wb") as f:
                    f.write(data)
                with self.assertRaises(UnicodeDecodeError):
                    corpus.encode_utf16(src, dst, block_size=2)
                self.assertFalse(os.path.exists(dst))


class Utf16Corpus(TempDir):
    def test_generated_text_is_the_ascii_text(self):
        for mib in (0.25, 1):
            with self.subTest(mib=mib):
                corpus.generate("ascii", self.path("a.log"), int(mib * MIB))
                corpus.generate("utf16", self.path("u.log"), int(mib * MIB))
                with open(self.path("a.log"), "rb") as f:
                    text = f.read()
                with open(self.path("u.log"), "rb") as f:
                    data = f.read()
                self.assertTrue(text.isascii())  # the report doubles its longest line
                self.assertEqual(data[:2], b"\xff\xfe")
                self.assertEqual(data[2:].decode("utf-16-le").encode(), text)

    def prepare(self, kind, mib):
        with contextlib.redirect_stderr(io.StringIO()):
            return run.prepare_corpus(kind, mib, self.dir)

    def test_expected_records_are_those_of_the_utf8_text(self):
        meta = self.prepare("utf16", 1)
        with open(meta["path"], "rb") as f:
            data = f.read()
        self.assertEqual(data[:2], codecs.BOM_UTF16_LE)
        decoded = self.path("decoded.log")
        with open(decoded, "wb") as f:
            f.write(data[2:].decode("utf-16-le").encode())
        want = expect.scan(decoded, [k.encode() for k in corpus.keywords("utf16")])
        self.assertGreater(want["count"], 0)
        self.assertEqual((meta["count"], meta["digest"], meta["by_keyword"]),
                         (want["count"], want["digest"], want["by_keyword"]))
        self.assertEqual(meta["longest_line"], 2 * want["longest_line"])
        self.assertEqual((meta["size"], meta["text_size"]), (len(data), os.path.getsize(decoded)))
        # The twin is the ascii corpus of the same size, and grep reads it.
        twin = self.prepare("ascii", 1)
        self.assertEqual(meta["twin"], twin["path"])
        self.assertEqual(meta["grep_count"], twin["grep_count"])
        with open(twin["path"], "rb") as f:
            self.assertEqual(f.read(), data[2:].decode("utf-16-le").encode())
        with open(run.pattern_file(meta)) as f:
            self.assertEqual(f.read().split(), corpus.KEYWORDS)

    def test_cached_until_the_twin_changes(self):
        first = self.prepare("utf16", 0.5)
        made = os.stat(first["path"]).st_mtime_ns
        self.assertEqual(os.stat(self.prepare("utf16", 0.5)["path"]).st_mtime_ns, made)
        # A twin that is not the one the UTF-16 file was made from (touched,
        # so its cached count no longer holds) makes both again.
        os.utime(first["twin"], ns=(1, 1))
        again = self.prepare("utf16", 0.5)
        self.assertNotEqual(os.stat(again["path"]).st_mtime_ns, made)
        self.assertEqual((again["count"], again["digest"], again["size"]),
                         (first["count"], first["digest"], first["size"]))


class KindSelection(unittest.TestCase):
    def test_groups(self):
        cases = [
            ("utf16", ["utf16"]),
            ("ascii,utf16,ascii", ["ascii", "utf16"]),
            ("classic", list(corpus.CLASSIC_KINDS)),
            ("scale", list(corpus.SCALE_KINDS)),
            ("all", list(corpus.CLASSIC_KINDS + corpus.SCALE_KINDS) + ["utf16"]),
            ("classic,utf16", list(corpus.CLASSIC_KINDS) + ["utf16"]),
        ]
        for selection, want in cases:
            with self.subTest(selection=selection):
                self.assertEqual(run.select_kinds(selection), want)
        with self.assertRaises(ValueError):
            run.select_kinds("utf8")

    def test_text_size_is_that_of_ascii(self):
        for size_mb, overrides, want in [(512, {}, 512), (64, {}, 64), (64, {"ascii": 8}, 64),
                                         (64, {"utf16": 16}, 16)]:
            with self.subTest(size_mb=size_mb, overrides=overrides):
                self.assertEqual(run.corpus_sizes(size_mb, overrides)["utf16"], want)


class Report(unittest.TestCase):
    def report(self, utf16_runs, utf8_runs, wine=False):
        meta = {"size": 2 * 64 * MIB + 2, "text_size": 64 * MIB, "count": 100, "grep_count": 100,
                "rg_count": 100, "longest_line": 398, "twin": "/x/ascii-64m.log"}
        runs = lambda xs: [{"cpu": x, "rss_kib": 2000} for x in xs]  # noqa: E731
        progs = {"brantle": runs(utf16_runs), "brantle_utf8": runs(utf8_runs), "grep": runs([0.5] * 3),
                 "rg": runs([0.4] * 3), "floor": runs([0.09, 0.08, 0.2]), "floor_utf8": runs([0.05, 0.04, 0.03]),
                 "recfloor": runs([0.1] * 3)}
        args = types.SimpleNamespace(runs=3, idle_runs=3, once_after=20, idle_seconds=60)
        prog = types.SimpleNamespace(exe=os.path.join(run.ROOT, "build", "brantle"), wine=wine)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = run.report(args, prog, {"utf16": meta}, {"utf16": progs}, [])
        return result, out.getvalue()

    def test_ratio_to_the_utf8_text(self):
        # The figure is the median of each run's own ratio (a pair scanned
        # back to back), not the ratio of the medians.
        cases = [
            # (UTF-16 runs, UTF-8 runs, wine, figure, printed verdict, targets met)
            ([0.30, 0.33, 0.90], [0.20, 0.21, 0.10], False, 0.33 / 0.21, "(target <= 2.00) ok", True),
            # Slow spells over the second and the last pair: the ratio of the
            # medians would be 2.30 (missed), the median of the runs' 1.93.
            ([0.089, 0.116, 0.085, 0.101, 0.105], [0.044, 0.064, 0.044, 0.044, 0.056], False, 0.085 / 0.044,
             "(target <= 2.00) ok", True),
            ([0.50, 0.41, 0.45], [0.20, 0.21, 0.19], False, 0.45 / 0.19, "(target <= 2.00) MISSED", False),
            ([0.50, 0.41, 0.45], [0.20, 0.21, 0.19], True, 0.45 / 0.19, None, None),
        ]
        for u16, u8, wine, want, printed, met in cases:
            with self.subTest(u16=u16, u8=u8, wine=wine):
                result, out = self.report(u16, u8, wine)
                entry = result["scan"]["utf16"]
                self.assertAlmostEqual(entry["encoded_over_utf8"], want)
                self.assertEqual(entry["brantle_utf8_cpu_runs"], u8)
                self.assertEqual(entry["text_mib"], 64)
                self.assertAlmostEqual(entry["read_floor_encoded_over_utf8"], 0.08 / 0.04)
                self.assertEqual(result["targets_met"], met)
                line = [row for row in out.splitlines() if row.startswith("utf16/utf8 brantle CPU ratio: ")]
                self.assertEqual(len(line), 1, out)
                self.assertIn("ratio: %.2f" % want, line[0])
                self.assertIn("the read floor's ratio 2.00", line[0])
                if printed:
                    self.assertIn(printed, line[0])
                else:
                    self.assertNotIn("target", line[0])


if __name__ == "__main__":
    unittest.main()
