"""Several workers at the same moment: thousands of records from tasks that
match together, and history marks of tasks that switch together."""

import time
from collections import Counter

import pytest

from harness import BANNER, START, match, notice, parse_records, write_new

pytestmark = pytest.mark.concurrency

LINES_PER_FILE = 2000


def burst_lines(tag):
    # Lines of varied length, so a torn or overlapping record cannot pass.
    return [f"{tag} line {i:05d} ERROR {'x' * (1 + i * 37 % 113)}" for i in range(LINES_PER_FILE)]


def long_lines():
    # Megabyte lines, printed and recorded while the other tasks write theirs.
    return [f"long {k} " + "".join(f"{i:06d}." for i in range(150_000)) + " ERROR"
            for k in range(2)]


def brief(counter):
    items = [(t, x if len(x) < 120 else x[:60] + "..." + x[-30:]) for t, x in counter.elements()]
    return f"{len(items)}, e.g. {items[:3]}"


def test_tasks_matching_at_once_give_one_whole_record_per_match(run, tmp_path, target):
    # Four tasks on one file, two on files of their own, one on a file of
    # megabyte lines.
    groups = {"burst": ["C1", "C2", "C3", "C4"], "b1": ["D1"], "b2": ["D2"], "bl": ["L1"]}
    tasks = "".join(f"{t} | {d}/app*.log | error\n" for d, ts in groups.items() for t in ts)
    for d in groups:
        write_new(tmp_path / d / "app.log", b"")
    p = run(tasks=tasks)
    for d, ts in groups.items():
        p.wait_line(notice(target.path(d, "app.log")), count=len(ts))
    content = {d: burst_lines(d) for d in groups if d != "bl"}
    content["bl"] = long_lines()
    for d in groups:
        with open(tmp_path / d / "app.log", "ab") as f:
            f.write(("\n".join(content[d]) + "\n").encode())

    want = Counter()
    for d, ts in groups.items():
        for t in ts:
            want.update((t, line) for line in content[d])
    total = sum(want.values())
    p.wait_lines_count(lambda ln: ln.startswith(b"  [MATCH] "), total, target.timeout * 4,
                       "match lines")
    # Each record is written right after its match line; once every match
    # line is out, a missing record is a lost one.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        data = (tmp_path / "alerts.log").read_bytes()
        if data.count(b"\n") >= total:
            break
        time.sleep(0.1)
    data = (tmp_path / "alerts.log").read_bytes()

    recs = parse_records(data)
    got = Counter((r[3].decode(), r[5].decode()) for r in recs)
    assert all(r[4] == b"error" for r in recs)
    assert got == want, f"records missing: {brief(want - got)}; unexpected: {brief(got - want)}"
    # Each task's records are in the order of its lines.
    for d, ts in groups.items():
        for t in ts:
            mine = [r[5].decode() for r in recs if r[3].decode() == t]
            assert mine == content[d], f"records of {t} out of order"

    lines = p.lines()
    assert lines[:2] == [BANNER, START["en"]]
    expected_console = Counter(match(t, "error", line) for t, line in want.elements())
    for d, ts in groups.items():
        expected_console[notice(target.path(d, "app.log"))] += len(ts)
    got_console = Counter(lines[2:])
    assert got_console == expected_console, (
        f"console lines missing: {len(list((expected_console - got_console).elements()))}, "
        f"unexpected: {[x[:100] for x in (got_console - expected_console).elements()][:3]}")


def test_tasks_leaving_files_at_once_record_each_path_once(run, tmp_path, target):
    # Four tasks follow the same files; three more rotate at the same moment
    # in directories of their own.
    same = ["S1", "S2", "S3", "S4"]
    own = {"R1": "hr1", "R2": "hr2", "R3": "hr3"}
    tasks = "".join(f"{t} | hs/app*.log | ERROR\n" for t in same)
    tasks += "".join(f"{t} | {d}/app*.log | ERROR\n" for t, d in own.items())
    dirs = ["hs"] + list(own.values())
    base = time.time() - 1000
    for d in dirs:
        write_new(tmp_path / d / "app1.log", b"", mtime=base)
    count = {d: (len(same) if d == "hs" else 1) for d in dirs}

    p = run(tasks=tasks)
    for d in dirs:
        p.wait_line(notice(target.path(d, "app1.log")), count=count[d])
    for gen in (2, 3):
        for d in dirs:   # all within a few milliseconds
            write_new(tmp_path / d / f"app{gen}.log", b"", mtime=base + gen * 100)
        for d in dirs:
            p.wait_line(notice(target.path(d, f"app{gen}.log")), count=count[d])

    data = (tmp_path / "history.dat").read_bytes()
    assert data.endswith(b"\n")
    lines = data.decode().split("\n")[:-1]
    want = [target.path(d, f"app{i}.log") for d in dirs for i in (1, 2)]
    assert Counter(lines) == Counter(want)
    for d in dirs:
        mine = [ln for ln in lines if ln.startswith(target.path(d, ""))]
        assert mine == [target.path(d, "app1.log"), target.path(d, "app2.log")]
    assert len(p.lines()) == 2 + 3 * sum(count.values())
