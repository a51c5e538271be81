"""Rotations as daemons and logrotate make them, with their timing.

logrotate renames a log and makes the new one ("create") before it signals
the daemon, which goes on writing to the renamed file until it reopens its
log: every line it writes there meanwhile is read, once, under the task. A
compressor writing a rotated log under a name the pattern matches makes
that file the newest match for a while: it is passed over, never read, and
the file being followed is not left for it. A copy of the followed file
that appears (copytruncate) holds what was read already: it is read on from
where the task was, never again from its start.

Each row is a scenario of one shared process (see scenarios.py); the whole
output must be exactly the rows' lines, so a line lost, reported twice, or
a stray notice fails. Every row places a poll inside the window it is about
by waiting for a line that only such a poll can report.
"""

import os
import subprocess
import threading
import time

import pytest

from harness import append, match, notice, write_new
from scenarios import (Expect, Scenario, run_shared, sync, sync_all,  # noqa: F401
                       test_history_records_each_left_file_once,
                       test_nothing_on_stderr, test_whole_output_is_expected)

NOW = time.time()
NOTICE_PREFIX = b"  [NEW] Latest log found: "


def owner(notice_dirs=(), tasks=()):
    prefixes = [NOTICE_PREFIX + d.encode() for d in notice_dirs]
    prefixes += [b"  [MATCH] [" + t.encode() + b"] " for t in tasks]
    return lambda ln: any(ln.startswith(pfx) for pfx in prefixes)


def set_back(path, other):
    """Gives path a time older than other's, as a daemon's write just
    before the other file was made would have."""
    t = os.stat(other).st_mtime - 1
    os.utime(path, (t, t))


# --- logrotate's create, and a daemon that reopens its log late ---------------
# (dir, the task, its control, the name the log is renamed to, seconds the
# daemon goes on writing to it after the task has taken up the new file)
LATE = [
    ("late05", "Late05", "late05/app*.log", "app.log.1", 0.5),
    ("late15", "Late15", "late15/app*.log", "app.log.1", 1.5),
    ("dated05", "Dated05", "dated05/app*.log", "app-20261217.log", 0.5),
    ("dated15", "Dated15", "dated15/app*.log", "app-20261217.log", 1.5),
]


def late_tasks():
    return "".join(f"{task} | {pattern} | ERROR\n{task}Ctl | {d}/ctl*.log | ERROR\n"
                   for d, task, pattern, _, _ in LATE)


def late_setup(wd, t):
    for d, *_ in LATE:
        write_new(wd / d / "app.log", b"ERROR before start-up\n")
        write_new(wd / d / "ctl.log", b"")


def late_drive_one(p, wd, t, d, task, renamed, gap):
    log, old, ctl = wd / d / "app.log", wd / d / renamed, wd / d / "ctl.log"
    m = lambda line: match(task, "ERROR", line)
    n = notice(t.path(d, "app.log"))
    p.wait_line(n)
    p.wait_line(notice(t.path(d, "ctl.log")))
    before = sync(p, log, task, "ERROR before rotation")
    # logrotate: rename, then the new file at once. The daemon writes one
    # more line to the renamed file; the poll that reports it has found the
    # new file in the old one's place and taken it up.
    os.rename(log, old)
    write_new(log)
    append(old, "ERROR late 1\n")
    set_back(old, log)
    p.wait_line(m("ERROR late 1"))
    # Until it reopens, the daemon goes on writing to the renamed file.
    lines = [m("ERROR late 1")]
    end = time.monotonic() + gap
    i = 2
    while True:
        append(old, f"ERROR late {i}\n")
        set_back(old, log)
        lines.append(m(f"ERROR late {i}"))
        i += 1
        if time.monotonic() >= end:
            break
        time.sleep(0.25)
    # The renamed file's lines are read before the reopen: a poll that read
    # the renamed file just before its last line and the new file just after
    # the reopen would report them in the other order (half-second polls
    # around a rotation make that likelier).
    p.wait_line(lines[-1])
    # The reopen: from now on the new file is written to.
    append(log, "ERROR first after the reopen\n")
    lines.append(m("ERROR first after the reopen"))
    last = sync_all(p, [(log, task, "ERROR last"), (ctl, task + "Ctl", "ERROR control")])
    return Expect([n, before] + lines + last[:1], owner([t.path(d, "app.log")], [task])), \
        Expect([notice(t.path(d, "ctl.log")), last[1]], owner([t.path(d, "ctl.log")], [task + "Ctl"]))


def late_drive(p, wd, t):
    rows = [None] * len(LATE)
    errors = []

    def one(i, row):
        try:
            rows[i] = late_drive_one(p, wd, t, row[0], row[1], row[3], row[4])
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=one, args=(i, row)) for i, row in enumerate(LATE)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(120)
    if errors:
        raise errors[0]
    return [e for pair in rows for e in pair]


# --- dated names, a late reopen, and the new log rotated before it is newest ---

def twice_setup(wd, t):
    write_new(wd / "twice" / "app.log", b"ERROR before start-up\n")


def twice_drive(p, wd, t):
    d = wd / "twice"
    log, first, second = d / "app.log", d / "app-20261217.log", d / "app-20261218.log"
    m = lambda line: match("Twice", "ERROR", line)
    n = notice(t.path("twice", "app.log"))
    p.wait_line(n)
    before = sync(p, log, "Twice", "ERROR before rotation")
    # logrotate: rename, the new file at once; the daemon writes on to the
    # renamed log, the newest match: the task follows it there.
    os.rename(log, first)
    write_new(log)
    set_back(log, first)
    append(first, "ERROR late to the renamed log\n")
    n_first = notice(t.path("twice", "app-20261217.log"))
    p.wait_line(m("ERROR late to the renamed log"))
    # Before the next poll: the daemon reopens the new log and writes to it,
    # the next rotation renames that one too and makes another, the daemon
    # writes its last line to the second renamed log and reopens again. The
    # first new log was never the newest match at any poll.
    append(log, "ERROR first after the reopen\n")
    os.rename(log, second)
    write_new(log)
    append(second, "ERROR late to the second renamed log\n")
    set_back(second, log)
    append(log, "ERROR after the second reopen\n")
    last = sync(p, log, "Twice", "ERROR last")
    return Expect([n, before, n_first, m("ERROR late to the renamed log"), m("ERROR first after the reopen"),
                   m("ERROR late to the second renamed log"), n, m("ERROR after the second reopen"), last],
                  owner([t.path("twice", "")], ["Twice"]),
                  history=[t.path("twice", "app.log"), t.path("twice", "app-20261217.log")])


# --- a compressor writes a rotated log under a name the pattern matches -------

def gzip_bytes(data):
    return subprocess.run(["gzip", "-c"], input=data, capture_output=True, check=True).stdout


def slow_write(path, data, seconds, chunks=10):
    """Writes data to a new file over `seconds`, chunk by chunk, as a
    compressor does."""
    step = max(1, len(data) // chunks)
    with open(path, "wb") as f:
        for i in range(0, len(data), step):
            f.write(data[i:i + step])
            f.flush()
            time.sleep(seconds / chunks)


def gz_setup(wd, t):
    d = wd / "gz"
    write_new(d / "app.log.1", b"".join(b"ERROR rotated before start-up %d\n" % i for i in range(2000)),
              mtime=NOW - 100)
    write_new(d / "app.log", b"ERROR before start-up\n", mtime=NOW - 50)


def gz_drive(p, wd, t):
    d = wd / "gz"
    log, rotated, gz = d / "app.log", d / "app.log.1", d / "app.log.1.gz"
    m = lambda line: match("Gz", "ERROR", line)
    n = notice(t.path("gz", "app.log"))
    p.wait_line(n)
    before = sync(p, log, "Gz", "ERROR before compression")
    # gzip writes app.log.1.gz over two polls and more, its time the newest
    # of all, while the daemon writes to app.log; then gzip sets the time
    # back to app.log.1's and deletes app.log.1.
    data = gzip_bytes(rotated.read_bytes())
    st = rotated.stat()
    writer = threading.Thread(target=slow_write, args=(gz, data, 4.5))
    writer.start()
    lines = []
    i = 0
    while writer.is_alive():
        append(log, f"ERROR during compression {i}\n")
        lines.append(m(f"ERROR during compression {i}"))
        i += 1
        time.sleep(0.4)
    writer.join()
    os.utime(gz, (st.st_atime, st.st_mtime))
    os.remove(rotated)
    last = sync(p, log, "Gz", "ERROR last")
    return Expect([n, before] + lines + [last], owner([t.path("gz", "")], ["Gz"]))


# --- copytruncate, with a compressor at work ----------------------------------

def ct_setup(wd, t):
    d = wd / "ct"
    write_new(d / "app.log.2", b"".join(b"info rotated before start-up %d\n" % i for i in range(2000)),
              mtime=NOW - 100)
    write_new(d / "app.log", b"ERROR before start-up\n", mtime=NOW - 50)


def ct_drive(p, wd, t):
    d = wd / "ct"
    log, copy, gz = d / "app.log", d / "app.log.1", d / "app.log.2.gz"
    m = lambda line: match("Ct", "ERROR", line)
    n1, n2 = notice(t.path("ct", "app.log")), notice(t.path("ct", "app.log.1"))
    p.wait_line(n1)
    before = sync(p, log, "Ct", "ERROR before rotation")
    # The compressor starts on the older rotated log; meanwhile logrotate
    # copies app.log: the copy, newer than the log, is taken up (it holds
    # what was read: read on from there, nothing of it again).
    writer = threading.Thread(target=slow_write, args=(gz, gzip_bytes((d / "app.log.2").read_bytes()), 3))
    writer.start()
    write_new(copy, log.read_bytes())
    p.wait_line(n2)
    # Cut in place, and written to: the log is the newest again.
    with open(log, "r+b") as f:
        f.truncate(0)
    append(log, "ERROR after the cut\n")
    p.wait_line(m("ERROR after the cut"))
    writer.join()
    os.utime(gz, (NOW - 100, NOW - 100))
    os.remove(d / "app.log.2")
    last = sync(p, log, "Ct", "ERROR last")
    return Expect([n1, before, n2, n1, m("ERROR after the cut"), last], owner([t.path("ct", "")], ["Ct"]),
                  history=[t.path("ct", "app.log"), t.path("ct", "app.log.1")])


SCENARIOS = [
    Scenario("create-and-a-late-reopen", late_tasks(), late_setup, late_drive),
    Scenario("dated-names-rotated-again-before-the-reopened-log-is-newest", "Twice | twice/app*.log | ERROR\n",
             twice_setup, twice_drive),
    Scenario("a-compressor-writing-a-match", "Gz | gz/app.log* | ERROR\n", gz_setup, gz_drive),
    Scenario("copytruncate-and-a-compressor", "Ct | ct/app.log* | ERROR\n", ct_setup, ct_drive),
]


@pytest.fixture(scope="module")
def shared(target, tmp_path_factory):
    return run_shared(target, tmp_path_factory.mktemp("daemons"), SCENARIOS)


@pytest.mark.parametrize("name", [sc.name for sc in SCENARIOS])
def test_daemons(shared, name):
    shared.check_scenario(name)
