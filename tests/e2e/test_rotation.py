"""What is read of a file a task takes up.

A file that appeared since the task's previous poll is read from its start:
every line in it was written since that look. A file that was there already
(a log written to again, and so the newest) is read from the size it had at
that poll. The first file found after start-up, and any file after a poll
whose listing failed, are read from the size they have when the task takes
them up. Each row is a scenario of one
shared process (see scenarios.py); the whole output must be exactly the
rows' lines, so a line reported twice or a stray notice fails. A new file
made under the followed name (the old one renamed to a name the pattern
does not match) is read from its start too, however long it has grown.
"""

import os
import shutil
import subprocess
import time

import pytest

from harness import (DirWatch, append, make_link, match, notice, parse_records, wait_file,
                     wait_link_followed, write_new)
from scenarios import (Expect, Scenario, run_shared, sync, sync_all,  # noqa: F401
                       test_history_records_each_left_file_once,
                       test_nothing_on_stderr, test_whole_output_is_expected)

NOTICE_PREFIX = b"  [NEW] Latest log found: "
NOW = time.time()
LOGROTATE = shutil.which("logrotate") or shutil.which("/usr/sbin/logrotate")


def owner(notice_dirs=(), tasks=()):
    prefixes = [NOTICE_PREFIX + d.encode() for d in notice_dirs]
    prefixes += [b"  [MATCH] [" + t.encode() + b"] " for t in tasks]
    return lambda ln: any(ln.startswith(pfx) for pfx in prefixes)


# --- a new numbered file, written to before the poll that finds it ----------

def new_setup(wd, t):
    write_new(wd / "new" / "app-001.log", b"ERROR old, never read\n", mtime=NOW - 100)


def new_drive(p, wd, t):
    n1, n2 = notice(t.path("new", "app-001.log")), notice(t.path("new", "app-002.log"))
    m = lambda line: match("New", "ERROR", line)
    p.wait_line(n1)
    # The application restarts into a new file and writes its start-up
    # errors at once: all of them are read, after the notice.
    write_new(wd / "new" / "app-002.log", b"ERROR start-up failed\ninfo\nERROR retrying\n")
    p.wait_line(m("ERROR retrying"))
    append(wd / "new" / "app-002.log", "ERROR later\n")
    p.wait_line(m("ERROR later"))
    last = sync(p, wd / "new" / "app-002.log", "New", "ERROR last")
    return Expect([n1, n2, m("ERROR start-up failed"), m("ERROR retrying"), m("ERROR later"), last],
                  owner([t.path("new", "")], ["New"]), history=[t.path("new", "app-001.log")])


# --- a file that was there at the previous poll becomes the newest ----------

def old_setup(wd, t):
    write_new(wd / "old" / "app1.log", b"", mtime=NOW - 100)
    write_new(wd / "old" / "app2.log", b"ERROR in app2 from the start\n", mtime=NOW - 200)


def old_drive(p, wd, t):
    n1, n2 = notice(t.path("old", "app1.log")), notice(t.path("old", "app2.log"))
    m = lambda line: match("Old", "ERROR", line)
    p.wait_line(n1)
    # Written to again, app2.log becomes the newest: the line that made it
    # the newest is read, what it held at the previous poll is not.
    append(wd / "old" / "app2.log", "ERROR makes app2 the newest\n")
    p.wait_line(n2)
    append(wd / "old" / "app2.log", "ERROR after the switch\n")
    p.wait_line(m("ERROR after the switch"))
    last = sync(p, wd / "old" / "app2.log", "Old", "ERROR last")
    return Expect([n1, n2, m("ERROR makes app2 the newest"), m("ERROR after the switch"), last],
                  owner([t.path("old", "")], ["Old"]),
                  history=[t.path("old", "app1.log")])


# --- the first file found after start-up -------------------------------------

def start_setup(wd, t):
    write_new(wd / "start" / "app1.log", b"ERROR before start-up\n")


def start_drive(p, wd, t):
    n = notice(t.path("start", "app1.log"))
    p.wait_line(n)
    append(wd / "start" / "app1.log", "ERROR after start-up\n")
    m = match("Start", "ERROR", "ERROR after start-up")
    p.wait_line(m)
    last = sync(p, wd / "start" / "app1.log", "Start", "ERROR last")
    return Expect([n, m, last], owner([t.path("start", "")], ["Start"]))


# --- the first file after a poll that found nothing --------------------------

empty_watch = {}


def empty_setup(wd, t):
    (wd / "empty").mkdir()
    empty_watch[wd] = DirWatch(wd / "empty")   # before the program starts


def empty_drive(p, wd, t):
    watch = empty_watch.pop(wd)
    try:
        watch.wait_listed(t.timeout, "the first poll of Empty")
    finally:
        watch.close()
    write_new(wd / "empty" / "app1.log", b"ERROR first words\n")
    n = notice(t.path("empty", "app1.log"))
    m = match("Empty", "ERROR", "ERROR first words")
    p.wait_line(m)
    last = sync(p, wd / "empty" / "app1.log", "Empty", "ERROR last")
    return Expect([n, m, last], owner([t.path("empty", "")], ["Empty"]))


# --- a listing that fails for a poll ----------------------------------------
# "fail/cur" is a link to "fail/real"; for a while it is a link to itself,
# so that the directory cannot be queried (even by root, to whom a directory
# without permissions would still be open). The swaps are atomic renames.
# Such a poll prints nothing and lists nothing; it shows in the access time
# of the looping link, which the poll is the first to resolve.

def fail_setup(wd, t):
    write_new(wd / "fail" / "real" / "app1.log", b"", mtime=NOW - 100)
    os.symlink("real", wd / "fail" / "cur")


def fail_drive(p, wd, t):
    d = wd / "fail"
    n1, n2 = notice(t.path("fail", "cur", "app1.log")), notice(t.path("fail", "cur", "app2.log"))
    p.wait_line(n1)
    # The poll that reports the line touches the link no more once the line
    # is out: the next to resolve the loop is a later poll, at its listing.
    one = sync(p, d / "real" / "app1.log", "Fail", "ERROR one")
    make_link(d / "cur", "cur")
    wait_link_followed(d / "cur", t.timeout, "a poll of Fail meeting the loop")
    write_new(d / "real" / "app2.log", b"ERROR written while the listing failed\n")
    make_link(d / "cur", "real")
    p.wait_line(n2)
    two = sync(p, d / "real" / "app2.log", "Fail", "ERROR two")
    last = sync(p, d / "real" / "app2.log", "Fail", "ERROR last")
    return Expect([n1, one, n2, two, last], owner([t.path("fail", "")], ["Fail"]),
                  history=[t.path("fail", "cur", "app1.log")])


# --- logrotate: create, dated names ------------------------------------------

def logrotate(wd, name, options):
    d = wd / name
    conf = d / "rotate.conf"
    conf.write_text(f'"{d}/app.log" {{\n' + "".join(f"  {o}\n" for o in options) + "}\n")
    os.chmod(conf, 0o644)
    r = subprocess.run([LOGROTATE, "-f", "-s", str(d / "rotate.state"), str(conf)],
                                     capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr


def lr_setup(wd, t):
    for name in ("lrc", "lrt"):
        write_new(wd / name / "app.log", b"ERROR before start-up\n")


def lr_drive_one(p, wd, t, name, task, options):
    log = wd / name / "app.log"
    n = notice(t.path(name, "app.log"))
    m = lambda line: match(task, "ERROR", line)
    p.wait_line(n)
    append(log, "ERROR before rotation\n")
    p.wait_line(m("ERROR before rotation"))
    # Rotated, and written to at once: the new app.log is shorter than what
    # was read, so it is read from its start; the dated file, which is not
    # the newest, is never taken up or read back.
    logrotate(wd, name, options)
    append(log, "ERROR right after rotation\n")
    p.wait_line(m("ERROR right after rotation"))
    append(log, "ERROR later\n")
    p.wait_line(m("ERROR later"))
    rotated = [f for f in os.listdir(wd / name) if f.startswith("app-")]
    assert len(rotated) == 1, rotated
    return Expect([n, m("ERROR before rotation"), m("ERROR right after rotation"), m("ERROR later")],
                  owner([t.path(name, "")], [task]))


def lr_drive(p, wd, t):
    if not LOGROTATE:
        # A scenario runs on a thread of its own, where a skip would show as
        # an error: a missing logrotate is a failure, which make test avoids
        # by installing it.
        raise AssertionError("logrotate is not installed (tools/install-deps.sh installs it)")
    dated = ["dateext", "dateformat -%Y%m%d-%s", "extension .log", "rotate 5"]
    rows = [lr_drive_one(p, wd, t, "lrc", "Create", ["create"] + dated),
            lr_drive_one(p, wd, t, "lrt", "Copytruncate", ["copytruncate"] + dated)]
    lasts = sync_all(p, [(wd / "lrc" / "app.log", "Create", "ERROR last"),
                         (wd / "lrt" / "app.log", "Copytruncate", "ERROR last")])
    for row, last in zip(rows, lasts):
        row.lines.append(last)
    return rows


# --- a new file under the followed name, longer than the old offset --------

def same_setup(wd, t):
    write_new(wd / "same" / "app.log", b"ERROR before start-up\n")


def same_drive(p, wd, t):
    log = wd / "same" / "app.log"
    n = notice(t.path("same", "app.log"))
    m = lambda line: match("Same", "ERROR", line)
    p.wait_line(n)
    append(log, "ERROR before rotation\n")
    p.wait_line(m("ERROR before rotation"))
    # Rotated as logrotate's "create" does, to a name the pattern does not
    # match: the task stays on app.log. The new file outgrows what was read
    # of the old one before the next poll; it is read from its start all the
    # same, and only once.
    read = log.stat().st_size
    os.rename(log, wd / "same" / "app.log.1")
    write_new(log, b"ERROR first line of the new file\n" + b"info, nothing to report\n" * 4)
    assert log.stat().st_size > read
    p.wait_line(m("ERROR first line of the new file"))
    append(log, "ERROR later\n")
    p.wait_line(m("ERROR later"))
    last = sync(p, log, "Same", "ERROR last")
    return Expect([n, m("ERROR before rotation"), m("ERROR first line of the new file"), m("ERROR later"), last],
                  owner([t.path("same", "")], ["Same"]))


# --- a pattern holding a NUL byte --------------------------------------------

def nul_setup(wd, t):
    write_new(wd / "nul" / "app1.log", b"")


def nul_drive(p, wd, t):
    # The system would see "nul/app1.log" if the pattern were handed over
    # cut at its NUL byte; the pattern matches nothing. A sound Nul shows
    # nothing and touches no file, so only NulCtl, on that very file, marks
    # time: Nul cut short would show its notice at its first poll, and the
    # line at the one after it was written, as NulCtl does; NulCtl's next
    # poll gives it that long again.
    n = notice("nul/app1.log")
    p.wait_line(n)
    m = sync(p, wd / "nul" / "app1.log", "NulCtl", "ERROR nul")
    last = sync(p, wd / "nul" / "app1.log", "NulCtl", "ERROR last")
    return Expect([n, m, last], owner(["nul/"], ["Nul", "NulCtl"]))


SCENARIOS = [
    Scenario("new-file-read-from-its-start", "New | new/app-*.log | ERROR\n", new_setup, new_drive),
    Scenario("file-there-before-read-from-its-previous-size", "Old | old/app*.log | ERROR\n", old_setup, old_drive),
    Scenario("first-file-after-start-up", "Start | start/app*.log | ERROR\n", start_setup, start_drive),
    Scenario("first-file-after-an-empty-poll", "Empty | empty/app*.log | ERROR\n", empty_setup, empty_drive),
    Scenario("new-file-after-a-failed-listing", "Fail | fail/cur/app*.log | ERROR\n", fail_setup, fail_drive),
    Scenario("logrotate-create-and-copytruncate-dated",
             "Create | lrc/app*.log | ERROR\nCopytruncate | lrt/app*.log | ERROR\n", lr_setup, lr_drive),
    Scenario("new-file-under-the-followed-name", "Same | same/app*.log | ERROR\n", same_setup, same_drive),
    Scenario("nul-byte-in-pattern", "Nul | nul/app1.log\0.bak | ERROR\nNulCtl | nul/app1.log | ERROR\n",
             nul_setup, nul_drive),
]


@pytest.fixture(scope="module")
def shared(target, tmp_path_factory):
    return run_shared(target, tmp_path_factory.mktemp("rotation"), SCENARIOS)


@pytest.mark.parametrize("name", [sc.name for sc in SCENARIOS])
def test_rotation(shared, name):
    shared.check_scenario(name)


# --- the program's own alert log is never followed ---------------------------

def test_own_alert_log_is_never_followed(run, tmp_path, target):
    # "./*.log" in the working directory matches alerts.log, which every
    # record makes the newest match; following it would feed on itself.
    write_new(tmp_path / "app.log", b"", mtime=NOW - 100)
    # The same file under another name, newer still.
    os.symlink("alerts.log", tmp_path / "records.log")
    p = run(tasks="Ops | ./*.log | error\nCtl | app.log | error\n")
    n = notice("app.log")  # the same for both tasks
    p.wait_line(n, count=2)
    m = lambda task, line: match(task, "error", line)
    for i in range(4):
        append(tmp_path / "app.log", f"error {i}\n")
        # Put back behind alerts.log, which the records of the line before
        # made the newest match: from the second line on, Ops reads each in
        # a poll in which alerts.log is the newest match, and a poll that
        # took it up would show its notice before the next line's report.
        os.utime(tmp_path / "app.log", (NOW - 100, NOW - 100))
        p.wait_line(m("Ops", f"error {i}"))
        p.wait_line(m("Ctl", f"error {i}"))
    got = [ln for ln in p.lines()[2:]]
    want = [n, n] + [x for i in range(4) for x in (m("Ops", f"error {i}"), m("Ctl", f"error {i}"))]
    assert sorted(got) == sorted(want)
    recs = parse_records(wait_file(tmp_path / "alerts.log", lambda d: d and d.count(b"\n") >= 8, 10))
    assert len(recs) == 8
    assert not (tmp_path / "history.dat").exists() or (tmp_path / "history.dat").read_bytes() == b""


def test_last_lines_of_a_rotated_log_deleted_soon_after(run, tmp_path, target):
    # A daemon writes to its rotated log until it reopens its own, and a
    # compressor deletes the rotated one a little later (logrotate's
    # delaycompress at the next rotation, rotations a few seconds apart):
    # less than a poll interval after the last lines, which are read all
    # the same, once. The times are set from the poll that took the log up
    # (polls 2 s apart): the daemon writes across a poll, and the rotated
    # log is gone before the next one.
    logs = tmp_path / "logs"
    logs.mkdir()
    log = logs / "app.log"
    write_new(log, b"", mtime=NOW - 100)
    p = run(tasks="Rot | logs/app.log | error\n")
    p.wait_line(notice("logs/app.log"))  # the path as the task names it
    t0 = time.monotonic()
    m = lambda line: match("Rot", "error", line)
    want = []
    for r in range(2):
        time.sleep(max(0.0, t0 + 4 * r + 0.5 - time.monotonic()))
        with open(log, "ab") as daemon:  # the daemon's own handle
            os.rename(log, logs / "app.log.1")
            write_new(log, b"")
            for i in range(10):
                daemon.write(f"error r{r} line {i}\n".encode())
                daemon.flush()
                want.append(m(f"error r{r} line {i}"))
                time.sleep(0.2)
        append(log, f"error r{r} after the reopen\n")
        want.append(m(f"error r{r} after the reopen"))
        time.sleep(max(0.0, t0 + 4 * r + 3.6 - time.monotonic()))
        os.remove(logs / "app.log.1")
    append(log, "error last\n")
    want.append(m("error last"))
    p.wait_line(m("error last"))
    got = [ln for ln in p.lines() if ln.startswith(b"  [MATCH]")]
    assert sorted(got) == sorted(want)
