"""Running several independent scenarios as tasks of one brantle process.

Each scenario owns a log directory and one or more task lines.  Its `drive`
function runs on a thread of its own against the shared process (writing,
rotating, waiting for console lines) and returns what it expects: the console
lines that belong to it, in order, and the paths it expects in history.dat.
After every scenario has finished, the whole output is checked against the
union of the expectations, so a stray or repeated line anywhere fails.
"""

import re
import threading
import traceback
from collections import Counter
from dataclasses import dataclass, field

from harness import BANNER, START, append, match, parse_records, wait_file


@dataclass
class Expect:
    # The scenario's console lines, in the order they must appear.
    lines: list = field(default_factory=list)
    # Predicate telling which console lines belong to the scenario.
    owns: object = None
    # Paths (str) the scenario expects in history.dat, in order.
    history: list = field(default_factory=list)


@dataclass
class Scenario:
    name: str
    tasks: str          # task lines, each ending with a line feed; {wd}: the working directory
    setup: object       # setup(workdir, target) before the process starts
    drive: object       # drive(proc, workdir, target) -> Expect


def sync(p, path, task, text, keyword="ERROR"):
    """Appends a keyword line to the file that task follows and waits for its
    report: that task has polled since, and everything it printed before is
    out (one thread prints a task's lines, in order). Returns the line."""
    return sync_all(p, [(path, task, text)], keyword)[0]


def sync_all(p, items, keyword="ERROR"):
    """sync for several (path, task, text) at once: their polls overlap."""
    for path, _, text in items:
        append(path, text + "\n")
    lines = [match(task, keyword, text) for _, task, text in items]
    for line in lines:
        p.wait_line(line)
    return lines


def run_shared(target, wd, scenarios):
    """Sets up every scenario in wd, starts one brantle on all their tasks,
    drives them at once and stops it when the last one has finished. A
    scenario that must show that nothing more comes ends with a sync line of
    each of its tasks: one more poll of each, in which nothing else came."""
    from harness import Brantle
    for sc in scenarios:
        sc.setup(wd, target)
    (wd / "tasks.txt").write_bytes("".join(sc.tasks for sc in scenarios).encode())
    p = Brantle(target, wd).start()
    run = SharedRun(p, scenarios)
    try:
        run.drive_all()
    finally:
        p.stop()
    return run


# The checks of a whole shared run, for a suite to import beside its
# `shared` fixture and its test of each scenario.
def test_whole_output_is_expected(shared):
    shared.check_whole_output()


def test_nothing_on_stderr(shared):
    assert shared.proc.stderr_lines() == []


def test_history_records_each_left_file_once(shared):
    shared.check_history()


class SharedRun:
    """Results of one process that ran several scenarios."""

    def __init__(self, proc, scenarios, lang="en"):
        self.proc = proc
        self.scenarios = scenarios
        self.lang = lang
        self.errors = {}
        self.expects = {}

    def drive_all(self):
        """Drives every scenario at once, each on a thread of its own."""
        threads = [threading.Thread(target=self.drive_one, args=(sc,), daemon=True) for sc in self.scenarios]
        for t in threads:
            t.start()
        for t in threads:
            t.join(600)

    def drive_one(self, sc):
        try:
            exp = sc.drive(self.proc, self.proc.workdir, self.proc.target)
            self.expects[sc.name] = exp if isinstance(exp, list) else [exp]
        except BaseException:  # reported by that scenario's test
            self.errors[sc.name] = traceback.format_exc()

    def wait_records(self):
        """Each record is written right after its match line: waits until
        alerts.log holds as many as there are match lines. A record missing
        for good is left for the checks of the records to report."""
        p = self.proc
        matches = sum(1 for ln in p.lines() if ln.startswith(b"  [MATCH] "))
        try:
            wait_file(p.workdir / "alerts.log", lambda d: d is not None and d.count(b"\n") >= matches,
                      p.target.timeout, "a record for every match line")
        except AssertionError:
            pass

    def check_scenario(self, name):
        assert name not in self.errors, self.errors[name]
        lines = self.proc.lines()
        for exp in self.expects[name]:
            got = [ln for ln in lines if exp.owns(ln)]
            assert got == exp.lines, _diff(got, exp.lines)

    def check_whole_output(self):
        """Every line printed is expected by some scenario, no more, no less."""
        lines = self.proc.lines()
        assert not self.errors, f"scenarios failed: {sorted(self.errors)}"
        assert lines[:2] == [BANNER, START[self.lang]]
        expected = Counter()
        for exps in self.expects.values():
            for exp in exps:
                expected.update(exp.lines)
        got = Counter(lines[2:])
        extra = got - expected
        missing = expected - got
        assert not extra and not missing, (
            f"unexpected lines: {_short(list(extra.elements()))}\n"
            f"missing lines: {_short(list(missing.elements()))}")
        assert not self.proc._partial, f"output ends inside a line: {self.proc._partial[:200]!r}"

    def history(self):
        """Expected history paths, one list per scenario part, each in order."""
        return [exp.history for exps in self.expects.values() for exp in exps if exp.history]

    def check_history(self):
        """history.dat holds each path that a scenario's task left, once."""
        lines = (self.proc.workdir / "history.dat").read_bytes().decode().split("\n")[:-1]
        assert sorted(lines) == sorted(h for hist in self.history() for h in hist)

    def check_records_follow_matches(self, data):
        """alerts.log holds one record per match line, per task in the same
        order (records of different tasks may interleave)."""
        recs = parse_records(data)
        per_task_records = {}
        for _, _, _, task, kw, line in recs:
            per_task_records.setdefault(task, []).append((kw, line))
        per_task_matches = {}
        for ln in self.proc.lines():
            m = MATCH_RE.fullmatch(ln)
            if m:
                per_task_matches.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
        assert per_task_records == per_task_matches


MATCH_RE = re.compile(rb"  \[MATCH\] \[(.*?)\] Key \[(.*?)\]: (.*)\n", re.S)


def _short(items):
    return [x if len(x) < 300 else x[:150] + b"..." + x[-100:] for x in items]


def _diff(got, want):
    return ("\ngot:\n  " + "\n  ".join(map(repr, _short(got)))
            + "\nwant:\n  " + "\n  ".join(map(repr, _short(want))))
