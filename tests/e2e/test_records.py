"""The alert log and the processed-file history, as files on disk."""

import os
import re
import subprocess
import time
from collections import Counter
from datetime import datetime
from zoneinfo import ZoneInfo

import pytest

from harness import (BANNER, START, WINE_NOISE_RE, append, match, notice, parse_records,
                     record_body, wait_file, write_new)


def seconds_of_day(ts, utc_offset):
    return int(ts + utc_offset) % 86400


def assert_times_within(records, t0, t1, utc_offset, slack=2):
    """Each record's time of day lies between t0 and t1 local time."""
    lo = seconds_of_day(t0 - slack, utc_offset)
    span = int(t1 - t0) + 2 * slack + 1
    for hh, mm, ss, *_ in records:
        got = int(hh) * 3600 + int(mm) * 60 + int(ss)
        assert int(hh) < 24 and int(mm) < 60 and int(ss) < 60
        assert (got - lo) % 86400 <= span, (
            f"record time {hh}:{mm}:{ss} not within the local time window "
            f"{time.strftime('%H:%M:%S', time.gmtime(t0 - slack + utc_offset))}"
            f"..+{span}s")


def assert_record_bytes(data, expected):
    """Each record in data is a time of day "[HH:MM:SS]" and then, byte for
    byte, the next of the bodies expected for one task (task -> bodies in
    order); records of different tasks may interleave."""
    left = {task: list(bodies) for task, bodies in expected.items()}
    assert data.endswith(b"\n"), data[-200:]
    for raw in data.split(b"\n")[:-1]:
        rec = raw + b"\n"
        assert re.fullmatch(rb"\[\d\d:\d\d:\d\d\]", rec[:10]), f"no time of day: {rec[:200]!r}"
        owner = next((t for t, bodies in left.items() if bodies and bodies[0] == rec[10:]), None)
        assert owner is not None, f"record not expected next: {rec[:200]!r}; next expected: {left}"
        left[owner].pop(0)
    assert not any(left.values()), f"records missing: {left}"


RECORD_TASKS = (
    "App_Monitor | ./rlogs/app*.log | Error,Critical\n"
    " | ./rlogs/app*.log | ERROR\n"                 # a task without a name
    "Order%s%n | ./rlogs/app*.log | ,warn,,error\n"  # empty keywords never match
)
RECORD_LINES = (
    "Write error: disk full\n"
    "  critical before error  \n"                   # two keywords: the first listed wins
    "100%s done %d %% %n ERROR\n"                   # never used as a format
    "WARN: low memory\n"
    " \t \n"
    "Critical only\n"
)
EXPECTED_RECORDS = {
    "App_Monitor": [("Error", "Write error: disk full"), ("Error", "critical before error"),
                    ("Error", "100%s done %d %% %n ERROR"), ("Critical", "Critical only")],
    "": [("ERROR", "Write error: disk full"), ("ERROR", "critical before error"),
         ("ERROR", "100%s done %d %% %n ERROR")],
    "Order%s%n": [("error", "Write error: disk full"), ("error", "critical before error"),
              ("error", "100%s done %d %% %n ERROR"), ("warn", "WARN: low memory")],
}


@pytest.mark.parametrize("tz", ["Asia/Kolkata", "America/New_York"])
def test_first_match_creates_alert_log_with_exact_records(run, tmp_path, target, tz):
    # Chinese console, zones off UTC by a fraction of an hour or with daylight
    # saving: the record has one fixed form, with the local time of day.
    write_new(tmp_path / "rlogs" / "app1.log", b"Error before start\n")
    p = run(tasks=RECORD_TASKS, lang="zh_CN.UTF-8", tz=tz)
    n = notice(target.path("rlogs", "app1.log"), "zh")
    p.wait_line(n, count=3)
    assert not (tmp_path / "alerts.log").exists()
    t0 = time.time()
    append(tmp_path / "rlogs" / "app1.log", RECORD_LINES)
    total = sum(map(len, EXPECTED_RECORDS.values()))
    data = wait_file(tmp_path / "alerts.log", lambda d: d is not None and d.count(b"\n") >= total,
                     target.timeout, "all records")
    t1 = time.time()

    assert_record_bytes(data, {task: [record_body(task, kw, line) for kw, line in items]
                               for task, items in EXPECTED_RECORDS.items()})
    recs = parse_records(data)
    assert len(recs) == total
    per_task = {}
    for rec in recs:
        per_task.setdefault(rec[3].decode(), []).append((rec[4].decode(), rec[5].decode()))
    assert per_task == EXPECTED_RECORDS
    offset = datetime.fromtimestamp(t0, ZoneInfo(tz)).utcoffset().total_seconds()
    assert_times_within(recs, t0, t1, utc_offset=offset)

    # The console shows the same matches, in Chinese.
    p.wait_lines_count(lambda ln: ln.startswith("  [命中]".encode()), total)
    want = Counter([BANNER, START["zh"], n, n, n])
    for task, items in EXPECTED_RECORDS.items():
        want.update(match(task, kw, line, "zh") for kw, line in items)
        got = [ln for ln in p.lines() if ln.startswith(b"  [" + "命中".encode() + b"] [" + task.encode() + b"]")]
        assert got == [match(task, kw, line, "zh") for kw, line in items]
    assert Counter(p.lines()) == want


def test_record_failures_are_silent_and_isolated(run, tmp_path, target):
    """An alert log edited by hand, then one that cannot be opened, then one
    that can again; a history that is a directory."""
    (tmp_path / "alerts.log").write_bytes(b"note without newline")
    (tmp_path / "history.dat").mkdir()
    d = tmp_path / "f"
    write_new(d / "app1.log", b"", mtime=time.time() - 100)
    p = run(tasks="F | f/app*.log | ERROR\n")
    n1, n2 = notice(target.path("f", "app1.log")), notice(target.path("f", "app2.log"))
    m = lambda line: match("F", "ERROR", line)
    rec = lambda line: rb"\[\d\d:\d\d:\d\d\]" + re.escape(record_body("F", "ERROR", line))

    p.wait_line(n1)
    append(d / "app1.log", "ERROR f1\n")
    p.wait_line(m("ERROR f1"))
    # No line feed is added in front of a record.
    wait_file(tmp_path / "alerts.log",
              lambda c: c is not None and re.fullmatch(rb"note without newline" + rec("ERROR f1"), c),
              target.timeout, "record after the hand-edited text")

    # alerts.log cannot be opened (as root a read-only mode would not stop
    # the program, so a directory takes its name).
    os.rename(tmp_path / "alerts.log", tmp_path / "alerts.keep")
    (tmp_path / "alerts.log").mkdir()
    append(d / "app1.log", "ERROR f2\n")
    p.wait_line(m("ERROR f2"))
    append(d / "app1.log", "ERROR f3\n")
    p.wait_line(m("ERROR f3"))
    # The record of f2 was attempted before f3's console line, and failed.
    # f3's own attempt follows its console line: it may come before or after
    # the directory goes, and leaves nothing inside it either way.
    assert list((tmp_path / "alerts.log").iterdir()) == []
    (tmp_path / "alerts.log").rmdir()

    append(d / "app1.log", "ERROR f4\n")
    p.wait_line(m("ERROR f4"))
    wait_file(tmp_path / "alerts.log",
              lambda c: c is not None and re.fullmatch(rb"(?:" + rec("ERROR f3") + rb")?" + rec("ERROR f4"), c),
              target.timeout, "records resumed")

    # Switching with a directory named history.dat: nothing can be recorded,
    # nothing is said, the task goes on.
    write_new(d / "app2.log", b"")
    p.wait_line(n2)
    os.utime(d / "app1.log", (time.time() + 100,) * 2)
    p.wait_line(n1, count=2)
    os.utime(d / "app1.log", (time.time() - 100,) * 2)
    p.wait_line(n2, count=2)
    append(d / "app2.log", "ERROR f5\n")
    p.wait_line(m("ERROR f5"))

    assert p.lines() == [BANNER, START["en"], n1, m("ERROR f1"), m("ERROR f2"), m("ERROR f3"),
                         m("ERROR f4"), n2, n1, n2, m("ERROR f5")]
    assert re.fullmatch(b"note without newline" + rec("ERROR f1"),
                        (tmp_path / "alerts.keep").read_bytes())
    assert (tmp_path / "history.dat").is_dir()
    assert list((tmp_path / "history.dat").iterdir()) == []


def test_history_across_two_runs(run, tmp_path, target):
    h1, h2 = tmp_path / "h1", tmp_path / "h2"
    old = time.time() - 100
    write_new(h1 / "app1.log", b"", mtime=old)
    write_new(h2 / "app1.log", b"", mtime=old)
    P = target.path
    N = lambda *parts: notice(P(*parts))
    tasks = "H1 | h1/app*.log | ERROR\nH2 | ./h2/app*.log | ERROR\n"

    p1 = run(tasks=tasks)
    p1.wait_line(N("h1", "app1.log"))
    p1.wait_line(N("h2", "app1.log"))
    assert not (tmp_path / "history.dat").exists()
    write_new(h1 / "app2.log", b"")
    p1.wait_line(N("h1", "app2.log"))
    first = P("h1", "app1.log").encode() + b"\n"
    wait_file(tmp_path / "history.dat", lambda c: c == first, target.timeout, "first history line")
    p1.stop()

    # Lines with CR LF ends and blank lines, as another editor might leave them.
    append(tmp_path / "history.dat", P("h2", "app1.log").encode() + b"\r\n\r\n  \r\n")
    before = (tmp_path / "history.dat").read_bytes()

    p2 = run(workdir=tmp_path)
    p2.wait_line(N("h1", "app2.log"))
    p2.wait_line(N("h2", "app1.log"))
    os.utime(h1 / "app1.log", (time.time() + 10,) * 2)
    p2.wait_line(N("h1", "app1.log"))        # leaves h1/app2.log: new
    os.utime(h1 / "app2.log", (time.time() + 20,) * 2)
    p2.wait_line(N("h1", "app2.log"), count=2)   # leaves h1/app1.log: known from run 1
    write_new(h2 / "app2.log", b"")
    p2.wait_line(N("h2", "app2.log"))        # leaves h2/app1.log: known from a CR LF line
    # The notice of a switch follows the history mark of that switch.
    assert (tmp_path / "history.dat").read_bytes() == before + P("h1", "app2.log").encode() + b"\n"


def test_closed_console_pipe_does_not_stop_the_program(run, tmp_path, target):
    write_new(tmp_path / "pipe" / "app.log", b"")
    p = run(tasks="P | pipe/app*.log | ERROR\n")
    p.wait_line(notice(target.path("pipe", "app.log")))
    p.close_stdout()
    rec = lambda line: rb"\[\d\d:\d\d:\d\d\]" + re.escape(record_body("P", "ERROR", line))
    append(tmp_path / "pipe" / "app.log", "ERROR one\n")
    wait_file(tmp_path / "alerts.log", lambda c: c is not None and re.fullmatch(rec("ERROR one"), c),
              target.timeout, "a record after the console went away")
    append(tmp_path / "pipe" / "app.log", "ERROR two\n")
    wait_file(tmp_path / "alerts.log",
              lambda c: c is not None and re.fullmatch(rec("ERROR one") + rec("ERROR two"), c),
              target.timeout, "the next record")
    assert p.proc.poll() is None


def test_console_line_comes_before_its_record(tmp_path, target):
    # The console and the alert log as one file opened for appending, as a
    # service's output captured beside its records is: each match shows as
    # its console line and then its record, never the other way round.
    write_new(tmp_path / "ord" / "app.log", b"")
    (tmp_path / "tasks.txt").write_bytes(b"Ord | ord/app.log | ERROR\n")
    both = tmp_path / "alerts.log"
    fd = os.open(both, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    p = subprocess.Popen(target.command(), cwd=tmp_path, env=target.base_env(),
                         stdin=subprocess.DEVNULL, stdout=fd, stderr=subprocess.PIPE)
    os.close(fd)
    try:
        wait_file(both, lambda c: c is not None and notice("ord/app.log") in c, target.timeout,
                  "the task's notice")
        rec = lambda line: rb"\[\d\d:\d\d:\d\d\]" + re.escape(record_body("Ord", "ERROR", line))
        shown = lambda line: re.escape(match("Ord", "ERROR", line)) + rec(line)
        want = re.escape(BANNER + START["en"] + notice("ord/app.log"))
        # One match in a poll, then three.
        for lines in (["ERROR one"], ["ERROR two", "ERROR three", "ERROR four"]):
            append(tmp_path / "ord" / "app.log", "".join(ln + "\n" for ln in lines))
            want += b"".join(shown(ln) for ln in lines)
            got = wait_file(both, lambda c: c is not None and re.search(rec(lines[-1]), c), target.timeout,
                            f"the record of {lines[-1]}")
            assert re.fullmatch(want, got), got
    finally:
        p.terminate()
        _, err = p.communicate(timeout=30)
    noise = WINE_NOISE_RE if target.wine else None
    assert [ln for ln in err.splitlines(keepends=True) if not (noise and noise.match(ln))] == []
