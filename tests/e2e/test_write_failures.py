"""A data folder that fills up, in the systemd service mode.

The working directory (alerts.log, state.dat, history.dat) is a 2 MiB
tmpfs of the test's own, filled to the last byte and later freed, while the
followed log lies elsewhere. A line counts as read only once its record is
written: nothing is lost, a record the disk took in part is ended by the
" [cut off]" mark before the next one, the failure and its end are each
said once on stderr, STATUS= says it while it lasts, and a stop whose state
cannot be written exits non-zero. POSIX only (a tmpfs needs Linux and the
right to mount; the test skips, saying why, without it).
"""

import errno
import os
import re
import signal
import subprocess
import time

import pytest

from harness import BANNER, START, Brantle, append, match, notice, wait_file, write_new
from test_resume import Manager  # systemd's notify socket, as the resume tests stand in for it

LINES = 20
MARK = b" [cut off]"
RECORD_RE = re.compile(rb"\[\d\d:\d\d:\d\d\] \[(.*?)\] \((.*?)\) (.*)")


@pytest.fixture
def small_disk(tmp_path, target):
    if target.wine:
        pytest.skip("a tmpfs data folder: Linux only")
    d = tmp_path / "data"
    d.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(d)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs: {r.stdout.decode(errors='replace').strip()}")
    try:
        yield d
    finally:
        subprocess.run(["umount", "-l", str(d)], check=False)


def fill(d):
    """Fills the file system of d to its last byte with a file of its own."""
    with open(d / "filler", "wb", buffering=0) as f:
        for size in (1 << 16, 1 << 12, 1 << 8, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError as e:
                assert e.errno == errno.ENOSPC, e


def records(data):
    """(whole records as (task, line), marked fragments); fails on any other
    line, and on bytes after the last line feed."""
    assert data.endswith(b"\n") or not data, f"alerts.log ends inside a line: {data[-200:]!r}"
    whole, fragments = [], []
    for raw in data.split(b"\n")[:-1]:
        if raw.endswith(MARK):
            fragments.append(raw)
            continue
        m = RECORD_RE.fullmatch(raw)
        assert m, f"neither a record nor a marked fragment: {raw[:200]!r}"
        whole.append((m.group(1).decode(), m.group(3).decode()))
    return whole, fragments


def long_line(i):
    return f"error while full {i:02d} " + "x" * 620


def start(target, data, manager):
    return Brantle(target, data, env={"NOTIFY_SOCKET": manager.path}).start()


def status_waiting(manager, data, timeout=15):
    """Waits for STATUS= to say that alerts.log cannot be written, with as
    many lines waiting as the full lines not yet in it: the disk may have
    taken some records, and part of one more, into alerts.log's last page."""
    want = re.compile(r"STATUS=alerts\.log cannot be written: No space left on device, (\d+) lines? waiting")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = (data / "alerts.log").read_bytes()
        whole, _ = records(got[:got.rfind(b"\n") + 1])
        recorded = sum(1 for _, line in whole if line.startswith("error while full"))
        said = [want.match(t) for t in manager.texts()]
        if recorded < LINES and any(m and int(m.group(1)) == LINES - recorded for m in said):
            return recorded
        time.sleep(0.1)
    raise AssertionError(f"no STATUS= with the lines waiting; got {manager.texts()}")


def setup_run(target, tmp_path, data, manager):
    log = tmp_path / "logs" / "app.log"
    write_new(log, b"")
    (data / "tasks.txt").write_text(f"App | {log} | error\n")
    p = start(target, data, manager)
    p.wait_line(notice(str(log)))
    append(log, "error before\n")
    p.wait_line(match("App", "error", "error before"))
    # The state written after that poll is what a restart would find.
    deadline = time.monotonic() + 10
    while not (data / "state.dat").exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    return log, p


def test_a_full_data_folder_loses_no_line_and_tears_no_record(target, tmp_path, small_disk):
    data = small_disk
    manager = Manager(tmp_path / "notify.sock")
    log, p = setup_run(target, tmp_path, data, manager)
    try:
        fill(data)
        for i in range(LINES):
            append(log, long_line(i) + "\n")
        recorded = status_waiting(manager, data)
        # Printed only once recorded: none of those waiting is on the console.
        assert sum(1 for ln in p.lines() if b"error while full" in ln) == recorded
        os.remove(data / "filler")
        append(log, "error sync\n")
        p.wait_line(match("App", "error", "error sync"))
        # STATUS= goes back to the tasks once every file can be written.
        deadline = time.monotonic() + 10
        while not manager.texts()[-1].startswith("STATUS=1 task, following 1 file"):
            assert time.monotonic() < deadline, manager.texts()
            time.sleep(0.1)
        p.proc.send_signal(signal.SIGTERM)
        assert p.wait_exit(15) == 0
    finally:
        p.stop()
        manager.close()
    whole, fragments = records((data / "alerts.log").read_bytes())
    owed = ["error before"] + [long_line(i) for i in range(LINES)] + ["error sync"]
    assert [line for _, line in whole] == owed  # each once, in order
    assert len(fragments) <= 1, fragments
    for f in fragments:
        assert f.startswith(b"[") and len(f) < 700, f
    # Each console line once, once its record is written.
    for line in owed:
        assert p.lines().count(match("App", "error", line)) == 1, line
    err = b"".join(p.stderr_lines()).decode()
    assert err.count("alerts.log cannot be written: No space left on device.") == 1, err
    assert err.count("alerts.log can be written again.") == 1, err


@pytest.mark.parametrize("how", ["stop", "kill"])
def test_a_stop_while_full_fails_and_the_restart_loses_nothing(target, tmp_path, small_disk, how):
    """The state cannot be written while the disk is full, so the restart
    resumes from the last state written: the lines since are read again.
    Those whose records the full disk had taken whole may be written a
    second time (never more); the others once; the fragment the first run
    left is ended by the mark before the restart's first record."""
    data = small_disk
    manager = Manager(tmp_path / "notify.sock")
    log, p = setup_run(target, tmp_path, data, manager)
    try:
        fill(data)
        for i in range(LINES):
            append(log, long_line(i) + "\n")
        status_waiting(manager, data)
        if how == "stop":
            p.proc.send_signal(signal.SIGTERM)
            # The state could not be written: systemd is to record a failure.
            assert p.wait_exit(15) != 0
        else:
            p.proc.kill()
            p.wait_exit(15)
    finally:
        p.stop()
    got = (data / "alerts.log").read_bytes()
    before_restart = {line for _, line in records(got[:got.rfind(b"\n") + 1])[0]}
    os.remove(data / "filler")
    q = start(target, data, manager)
    try:
        append(log, "error sync\n")
        q.wait_line(match("App", "error", "error sync"))
        time.sleep(2.5)  # one more poll: nothing else comes
    finally:
        q.stop()
        manager.close()
    whole, fragments = records((data / "alerts.log").read_bytes())
    owed = ["error before"] + [long_line(i) for i in range(LINES)] + ["error sync"]
    lines = [line for _, line in whole]
    assert sorted(set(lines)) == sorted(owed)  # nothing lost, nothing else
    for line in owed:
        n = lines.count(line)
        if line in before_restart and line != "error before":
            assert 1 <= n <= 2, (line[:30], n)  # a whole first copy may be written once more
        else:
            assert n == 1, (line[:30], n)
    assert len(fragments) <= 1, fragments


# --- the metrics file --------------------------------------------------------
# Its directory is named by BRANTLE_METRICS_DIR; the program's own files lie
# in a working directory that can be written. Each row makes the directory
# fail, then work: (directory, reason said, what mends it).

def metrics_missing(tmp_path, request):
    d = tmp_path / "prom"
    return d, "No such file or directory", d.mkdir


def metrics_full(tmp_path, request):
    d = request.getfixturevalue("small_disk")
    fill(d)
    return d, "No space left on device", lambda: os.remove(d / "filler")


METRICS_ROWS = {"no-such-directory": metrics_missing, "full-disk": metrics_full}


def wait_stderr(p, line, timeout=15):
    deadline = time.monotonic() + timeout
    while line not in p.stderr_lines():
        assert time.monotonic() < deadline, f"no {line!r} on stderr; got {p.stderr_lines()}"
        time.sleep(0.05)


@pytest.mark.parametrize("row", METRICS_ROWS)
def test_a_metrics_file_that_cannot_be_written_is_said_once_and_its_end_once(target, tmp_path, request, row):
    """Under systemd: the failure is said on stderr (the journal) when it
    starts, with its reason, and not again at each retry (every second);
    once a write works again, that is said once."""
    if target.wine:
        pytest.skip("systemd's notify socket: POSIX only")
    prom, reason, mend = METRICS_ROWS[row](tmp_path, request)
    work = tmp_path / "work"
    write_new(work / "logs" / "app.log", b"")
    (work / "tasks.txt").write_text("App | logs/app.log | error\n")
    manager = Manager(tmp_path / "notify.sock")
    p = Brantle(target, work, env={"NOTIFY_SOCKET": manager.path, "BRANTLE_METRICS_DIR": str(prom)}).start()
    path = f"{prom}/brantle.prom"
    failing = f"{path} cannot be written: {reason}. It is tried again every second.\n".encode()
    restored = f"{path} can be written again.\n".encode()
    try:
        wait_stderr(p, failing)
        # The retries are a second apart: the subject is the seconds that
        # pass, in which two more fail without a word.
        time.sleep(2.5)
        mend()
        wait_stderr(p, restored)
        # A write after the one that worked again says nothing either.
        append(work / "logs" / "app.log", "an error\n")
        p.wait_line(match("App", "error", "an error"))
        deadline = time.monotonic() + 10
        while b'brantle_matches_total{task="App",keyword="error"} 1\n' not in (prom / "brantle.prom").read_bytes():
            assert time.monotonic() < deadline, "the match not counted in brantle.prom"
            time.sleep(0.1)
    finally:
        p.stop()
        manager.close()
    assert p.stderr_lines() == [failing, restored]
    assert sorted(x.name for x in prom.iterdir() if x.name != "filler") == ["brantle.prom"]


def test_a_console_says_nothing_of_a_metrics_file_it_cannot_write(run, target, tmp_path):
    """A console run keeps its output as it is: a metrics directory that is
    not there is tried again every second without a word, and written to
    once it is made. Both builds."""
    write_new(tmp_path / "logs" / "app.log", b"")
    p = run(tasks="App | logs/app.log | error\n", env={"BRANTLE_METRICS_DIR": "prom"})
    n = notice("logs/app.log")
    p.wait_line(n)
    append(tmp_path / "logs" / "app.log", "an error\n")
    p.wait_line(match("App", "error", "an error"))
    (tmp_path / "prom").mkdir()
    wait_file(tmp_path / "prom" / "brantle.prom", lambda d: d is not None, target.timeout)
    assert p.lines() == [BANNER, START["en"], n, match("App", "error", "an error")]
    # Nothing on stderr either: the run fixture fails the test on any.
