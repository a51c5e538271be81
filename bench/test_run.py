"""Checks of how the runner waits for a reader: a reader that stops making
progress must be given up after the stall time, not after the hour's limit.

Run: /usr/bin/python3 -m unittest discover -s bench -p 'test_*.py'
"""

import time
import unittest

import run


class Reader:
    """A reader seen from outside: its output lines, CPU and bytes read, each
    a function of the seconds since it was made."""

    def __init__(self, lines, cpu, reads):
        self.start = time.monotonic()
        self.funcs = lines, cpu, reads

    def _at(self, i):
        return self.funcs[i](time.monotonic() - self.start)

    def poll(self):
        return self._at(0)

    def cpu(self):
        return self._at(1)

    def reads(self):
        return self._at(2)


MIB = 1 << 20
STALL = 0.4


class WaitOutput(unittest.TestCase):
    def test_progress(self):
        never = lambda t: 0  # noqa: E731
        cases = [
            # (what, lines(t), cpu(t), reads(t), want lines, state, least and most seconds waited)
            ("all lines, then quiet", lambda t: 5 if t > 0.2 else 0, never, never, 5, "done", 0.2, 1.5),
            ("no line, no read", never, never, never, 5, "stalled", STALL, STALL + 1),
            # A follower that has read everything still reads a few bytes at
            # every poll: that is not progress.
            ("no line, a few bytes at each poll", never, never, lambda t: 65 * int(t / 0.05), 5, "stalled",
             STALL, STALL + 1),
            ("no line, CPU in a loop", never, lambda t: t, never, 5, "stalled", STALL, STALL + 1),
            # Reading on is progress while it lasts.
            ("reading for 1 s, no line", never, never, lambda t: int(min(t, 1.0) * 64 * MIB), 5, "stalled",
             1.0 + STALL, 1.0 + STALL + 1),
            ("lines complete, CPU never settles", lambda t: 5, lambda t: t, never, 5, "busy", STALL, STALL + 1),
        ]
        for what, lines, cpu, reads, want, state, least, most in cases:
            with self.subTest(what):
                r = Reader(lines, cpu, reads)
                t0 = time.monotonic()
                got = run.wait_output(r, want, r.cpu, STALL, settle=0.2, limit=30, reads=r.reads)
                waited = time.monotonic() - t0
                self.assertEqual(got[3], state)
                self.assertGreaterEqual(waited, least)
                self.assertLessEqual(waited, most)


if __name__ == "__main__":
    unittest.main()
