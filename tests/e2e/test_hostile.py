"""Hostile surroundings: what the machine puts in the program's way must not
hang it, kill it, flood it or put a stray byte into a record file.

One row per fault, each stating the sound behaviour.  Every row runs a
control task beside the hostile one, and the control must keep reporting:
a worker that hangs or a process that dies shows there.  Memory and CPU are
checked only as ceilings far above normal use.
"""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import (BANNER, START, Brantle, Target, append, match, notice,
                     parse_records, record_body, wait_file, write_new)

OLD = 946684800          # 2000-01-01: older than any device node
YEAR_2300 = 10413792000  # past the end of a signed 64-bit nanosecond count

CONTROL = "Control | control/app.log | ERROR\n"


def control_setup(wd):
    write_new(wd / "control" / "app.log")


class Control:
    """The task that must keep reporting whatever the hostile one meets.

    followers: how many tasks follow control/app.log. Their notices are the
    same line, so each one's is waited for by count: a line appended after
    the first notice could come before another task takes the file up, and
    that task would start past it."""

    def __init__(self, p, wd, followers=1):
        self.p, self.log, self.n = p, wd / "control" / "app.log", 0
        p.wait_line(notice("control/app.log"), count=followers)

    def check(self, rounds=1):
        for _ in range(rounds):
            self.n += 1
            line = f"ERROR control {self.n}"
            append(self.log, line + "\n")
            self.p.wait_line(match("Control", "ERROR", line))


def usage(pid):
    """(resident MiB, CPU seconds) of a process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    rss = int(fields[21]) * os.sysconf("SC_PAGE_SIZE") / (1 << 20)
    return rss, cpu


def assert_within_ceilings(p, since_cpu, since_t):
    """Far above normal (a few MiB, next to no CPU while waiting): only a
    leak or a runaway poll gets near them."""
    rss, cpu = usage(p.proc.pid)
    wall = time.monotonic() - since_t
    assert rss < 1024, f"resident memory {rss:.0f} MiB"
    assert cpu - since_cpu < 0.5 * wall, f"{cpu - since_cpu:.1f} s of CPU in {wall:.1f} s"


def lines_with(p, text):
    return [ln for ln in p.lines() if b(text) in ln]


def b(text):
    return text if isinstance(text, bytes) else text.encode()


def blocked_fifo_writer(path, line):
    """A program that writes its log into a FIFO: it waits in its open until
    a reader comes, then writes a line every 0.1 s.  The shell keeps the
    default SIGPIPE, so a reader that goes away kills it."""
    return subprocess.Popen(
        ["sh", "-c", 'while :; do echo "$2"; sleep 0.1; done > "$1"', "sh", str(path), line],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(10)


# --- the rows ----------------------------------------------------------------

def fifo_newest(target, wd, run):
    """A FIFO that becomes the newest match is chosen, with its notice, and
    yields no lines.  It is never opened, so a program waiting to write into
    it is not let in (and not killed by SIGPIPE when nothing reads), and the
    worker goes on: a newer regular file is taken up and read."""
    d = wd / "fifo"
    write_new(d / "app1.log", mtime=OLD)
    control_setup(wd)
    p = run(tasks="Fifo | fifo/app*.log | ERROR\n" + CONTROL, workdir=wd)
    p.wait_line(notice(target.path("fifo", "app1.log")))
    c = Control(p, wd)
    os.mkfifo(d / "app2.log")
    writer = blocked_fifo_writer(d / "app2.log", "ERROR from the fifo")
    try:
        p.wait_line(notice(target.path("fifo", "app2.log")))
        c.check(2)  # the FIFO's task has polled it meanwhile
        write_new(d / "app3.log")
        p.wait_line(notice(target.path("fifo", "app3.log")))
        append(d / "app3.log", "ERROR after the fifo\n")
        p.wait_line(match("Fifo", "ERROR", "ERROR after the fifo"))
        c.check()
        assert writer.poll() is None, f"the FIFO's writer ended with status {writer.poll()}"
        assert not lines_with(p, "from the fifo")
    finally:
        end(writer)


def record_fifo_without_reader(target, wd, run):
    """alerts.log and history.dat as FIFOs that nobody reads: start-up goes
    on, every open of them fails at once and the record is dropped; matches
    still show on the console, and tasks switch files."""
    os.mkfifo(wd / "alerts.log")
    os.mkfifo(wd / "history.dat")
    write_new(wd / "rot" / "app1.log", mtime=OLD)
    control_setup(wd)
    p = run(tasks="Rot | rot/app*.log | ERROR\n" + CONTROL
            + "Control2 | control/app.log | ERROR\n", workdir=wd)
    p.wait_line(START["en"])
    p.wait_line(notice(target.path("rot", "app1.log")))
    c = Control(p, wd, followers=2)
    c.check(3)
    p.wait_line(match("Control2", "ERROR", "ERROR control 3"))
    write_new(wd / "rot" / "app2.log")
    p.wait_line(notice(target.path("rot", "app2.log")))  # history.dat's open failed
    append(wd / "rot" / "app2.log", "ERROR rotated\n")
    p.wait_line(match("Rot", "ERROR", "ERROR rotated"))
    c.check()
    assert stat.S_ISFIFO(os.stat(wd / "alerts.log").st_mode)
    assert stat.S_ISFIFO(os.stat(wd / "history.dat").st_mode)


def alerts_fifo_with_reader(target, wd, run):
    """alerts.log as a FIFO that another program reads, records piped into
    it on purpose: the reader receives every record whole, records longer
    than the pipe holds included, however the writes of two tasks meet."""
    fifo = wd / "alerts.log"
    os.mkfifo(fifo)
    rd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    keep = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # no end of file between records
    os.set_blocking(rd, True)
    got = bytearray()
    stop = threading.Event()

    def reader():
        import select
        while not stop.is_set():
            ready, _, _ = select.select([rd], [], [], 0.2)
            if ready:
                got.extend(os.read(rd, 4096))  # small reads: long records must wait

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    control_setup(wd)
    write_new(wd / "pipe" / "app.log")
    try:
        p = run(tasks="Pipe1 | pipe/app.log | ERROR\nPipe2 | pipe/app.log | ERROR\n" + CONTROL,
                workdir=wd)
        p.wait_line(notice("pipe/app.log"), count=2)
        c = Control(p, wd)
        lines = [f"ERROR short {i}" for i in range(20)]
        lines += [f"ERROR long {i} " + chr(ord("a") + i) * 300000 for i in range(4)]
        lines.sort(key=lambda s: s.split()[2])  # long and short ones interleaved
        append(wd / "pipe" / "app.log", "".join(s + "\n" for s in lines))
        want = 2 * len(lines)
        deadline = time.monotonic() + target.timeout
        while bytes(got).count(b"\n") < want and time.monotonic() < deadline:
            time.sleep(0.1)
        c.check()  # and the control's record comes after them
        deadline = time.monotonic() + target.timeout
        while bytes(got).count(b"\n") < want + 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        recs = parse_records(bytes(got))  # fails on any torn record
        seen = sorted((r[3].decode(), r[5].decode()) for r in recs)
        expect = sorted([(task, s) for task in ("Pipe1", "Pipe2") for s in lines]
                        + [("Control", "ERROR control 1")])
        assert len(seen) == len(expect)
        assert seen == expect
    finally:
        stop.set()
        t.join(5)
        os.close(rd)
        os.close(keep)


def tasks_fifo(target, wd, run):
    """tasks.txt as a FIFO: it cannot be read, so the task list is empty and
    the program ends after the banner and the start message; a program
    waiting to write into it is never let in, and it is not replaced."""
    os.mkfifo(wd / "tasks.txt")
    writer = blocked_fifo_writer(wd / "tasks.txt", "T | *.log | ERROR")
    try:
        p = run(tasks=None, workdir=wd)
        assert p.wait_exit() == 0
        assert p.output == BANNER + START["en"]
        if not target.wine:
            # Windows has no FIFOs in its directories: Wine opens one like a
            # file, so only the POSIX build can keep a waiting writer out.
            assert writer.poll() is None
        assert stat.S_ISFIFO(os.stat(wd / "tasks.txt").st_mode)
    finally:
        end(writer)


def devices(target, wd, run):
    """Character devices reached through links that the pattern matches
    (/dev/zero, /dev/urandom, /dev/kmsg, a device node with no driver): each
    is chosen as the newest match, with its notice, and yields no lines; no
    memory or CPU runs away and no record is written; a newer regular file
    is then taken up."""
    devs = {"zero": "/dev/zero", "urandom": "/dev/urandom"}
    if os.access("/dev/kmsg", os.R_OK):
        devs["kmsg"] = "/dev/kmsg"
    node = wd / "nodriver-node"
    try:
        os.mknod(node, 0o644 | stat.S_IFCHR, os.makedev(240, 0))
        devs["nodriver"] = str(node)
    except OSError:
        pass
    tasks = ""
    for name, dev in devs.items():
        write_new(wd / name / "app1.log", mtime=OLD)
        os.symlink(dev, wd / name / "app2.log")
        tasks += f"Dev_{name} | {name}/app*.log | ERROR,a,\x01\n"  # keywords any data holds
    control_setup(wd)
    p = run(tasks=tasks + CONTROL, workdir=wd)
    for name in devs:
        p.wait_line(notice(target.path(name, "app2.log")))
    c = Control(p, wd)
    rss0, cpu0 = usage(p.proc.pid)
    t0 = time.monotonic()
    c.check(3)
    assert_within_ceilings(p, cpu0, t0)
    assert not lines_with(p, "[MATCH] [Dev_")
    for name in devs:
        write_new(wd / name / "app3.log")
    for name in devs:
        p.wait_line(notice(target.path(name, "app3.log")))
    for name in devs:
        append(wd / name / "app3.log", f"ERROR {name}\n")
    for name in devs:
        p.wait_line(match(f"Dev_{name}", "ERROR", f"ERROR {name}"))
    c.check()
    # The record follows its console line: wait for all of them, then check
    # that there is none more.
    want = len(devs) + c.n
    data = wait_file(wd / "alerts.log", lambda d: d is not None and d.count(b"\n") >= want, 5)
    assert len(parse_records(data)) == want


def closed_standard_descriptors(target, wd, run):
    """Started with standard input, output and error closed (`<&- >&- 2>&-`,
    as some service managers do): no file the program opens takes their
    numbers, so no console line lands in alerts.log, which holds whole
    records only."""
    tasks = "".join(f"T{i:02} | logs/app.log | ERROR\n" for i in range(16))
    write_new(wd / "logs" / "app.log")
    (wd / "tasks.txt").write_text(tasks)
    exe = target.command()
    proc = subprocess.Popen(["sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh", *exe], cwd=wd,
                            env=target.base_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Without the console, the records show when every task has taken
        # the file up: append until all 16 report, then 10 rounds more.
        alerts = wd / "alerts.log"
        deadline = time.monotonic() + 2 * target.timeout
        n, full = 0, None
        while time.monotonic() < deadline:
            n += 1
            append(wd / "logs" / "app.log", f"ERROR line {n}\n" * 5)
            time.sleep(0.3)
            data = alerts.read_bytes() if alerts.exists() else b""
            data = data[:data.rfind(b"\n") + 1]  # a record may be being written
            tasks_seen = {r[3] for r in parse_records(data)}
            if full is None and len(tasks_seen) == 16:
                full = n
            if full is not None and n >= full + 10:
                break
        assert full is not None, "not every task reported"
        assert proc.poll() is None
        last = f"ERROR line {n}"
        data = wait_file(alerts, lambda d: d.count(b"(ERROR) " + last.encode() + b"\n") == 80,
                         target.timeout, "the last records")
        recs = parse_records(data)
        assert all(not r[5].startswith(b"  [") for r in recs)
        assert len(recs) >= 16 * 5 * 10
    finally:
        end(proc)


def future_mtime(target, wd, run):
    """A modification time after the year 2262 (past a signed nanosecond
    count) ranks as the latest, not as the earliest."""
    d = wd / "future"
    write_new(d / "app1.log", mtime=YEAR_2300)
    if os.stat(d / "app1.log").st_mtime < YEAR_2300 - 1:
        pytest.skip("this file system cannot hold the year 2300")
    write_new(d / "app2.log")
    control_setup(wd)
    p = run(tasks="Future | future/app*.log | ERROR\n" + CONTROL, workdir=wd)
    p.wait_line(notice(target.path("future", "app1.log")))
    c = Control(p, wd)
    c.check(2)
    assert not lines_with(p, b"future" + target.sep.encode() + b"app2.log")


def fast_growing(target, wd, run):
    """A file that grows as fast as a writer can append while it is being
    read: each poll reads what the file held when it opened it, so every
    complete line is reported once and in order, none is lost, and the task
    follows the writer to a newer file."""
    d = wd / "fast"
    write_new(d / "app1.log")
    control_setup(wd)
    p = run(tasks="Fast | fast/app*.log | ERROR\n" + CONTROL, workdir=wd)
    p.wait_line(notice(target.path("fast", "app1.log")))
    c = Control(p, wd)
    filler = b"x" * 90 + b"\n"
    marks = []

    def write(path, first, seconds, most=100 << 20):
        n = first
        end_at = time.monotonic() + seconds
        with open(path, "ab") as f:
            while time.monotonic() < end_at and f.tell() < most:
                chunk = bytearray()
                for _ in range(16):
                    chunk += filler * 2000 + f"ERROR seq {n}\n".encode()
                    n += 1
                f.write(chunk)
                f.flush()
        return n

    n = write(d / "app1.log", 0, 3.0)
    # Later than app1.log's last write even where file times are coarse.
    write_new(d / "app2.log", mtime=time.time() + 1)
    p.wait_line(notice(target.path("fast", "app2.log")))
    m = write(d / "app2.log", n, 3.0)
    p.wait_line(match("Fast", "ERROR", f"ERROR seq {m - 1}"), timeout=2 * target.timeout)
    c.check()
    for ln in p.lines():
        if ln.startswith(b"  [MATCH] [Fast] Key [ERROR]: ERROR seq "):
            marks.append(int(ln.split()[-1]))
    # Everything was written after the task took the file up: one run
    # without a gap or a repeat, across the switch.
    assert marks == list(range(m)), f"{len(marks)} marks of {m}"


def thread_refused(target, wd, run):
    """A worker thread that the system refuses (a process limit) does not end
    the program: nothing on standard error, the running tasks go on, and the
    missing workers start once the limit allows them, retried at each poll
    interval."""
    if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
        pytest.skip("needs root, setpriv and prlimit to run under a user of its own")
    # A user id that owns no other process, so that its process count is
    # exactly the program's threads: the main thread and two workers.
    uid = 61000 + os.getpid() % 3000
    as_user = ("setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups")
    shared = Path(tempfile.mkdtemp(prefix="brantle-nproc-"))
    try:
        os.chmod(shared, 0o777)
        names = ["A", "B", "C", "D"]
        for n in names:
            write_new(shared / n / "app.log")
        (shared / "tasks.txt").write_text("".join(f"{n} | {n}/app.log | ERROR\n" for n in names))
        t = LimitedTarget(target.exe, False, prefix=(
            "prlimit", "--nproc=3:64", "--", *as_user, "--"))
        p = Brantle(t, shared).start()
        try:
            for n in "AB":
                p.wait_line(notice(f"{n}/app.log"))
            for n in names:
                append(shared / n / "app.log", f"ERROR {n} 1\n")
            for n in "AB":
                p.wait_line(match(n, "ERROR", f"ERROR {n} 1"))
            # A refused start is tried again every 2 s on the main thread and
            # shows nothing while refused: the test is that time passes. Longer
            # than one retry interval, C and D are still refused.
            time.sleep(2.5)
            assert not lines_with(p, "[C]") and not lines_with(p, "C/app.log")
            assert p.proc.poll() is None
            # Raised by the same user, within the hard limit: no privilege needed.
            subprocess.run([*as_user, "prlimit", f"--pid={p.proc.pid}", "--nproc=64"],
                           check=True, timeout=30)
            for n in "CD":
                p.wait_line(notice(f"{n}/app.log"))
            for n in names:
                append(shared / n / "app.log", f"ERROR {n} 2\n")
            for n in names:
                p.wait_line(match(n, "ERROR", f"ERROR {n} 2"))
            assert not lines_with(p, "ERROR C 1") and not lines_with(p, "ERROR D 1")
        finally:
            p.stop()
        assert p.stderr_lines() == []
    finally:
        shutil.rmtree(shared, ignore_errors=True)


@dataclass
class LimitedTarget(Target):
    prefix: tuple = ()

    def command(self):
        return list(self.prefix) + super().command()


@dataclass
class Row:
    name: str
    drive: object
    wine: str = None  # why the row has no form on Windows, if it has none


# Wine shows a FIFO or a device neither in a listing nor by name, and a
# Windows directory holds none; the Windows build's check of the handle type
# is a unit test (platform/windows_test.cpp).
NO_SPECIAL_FILES = "Wine shows no FIFO or device as a file, and Windows directories hold none"

ROWS = [
    Row("fifo-newest", fifo_newest, wine=NO_SPECIAL_FILES),
    Row("record-files-fifo-without-reader", record_fifo_without_reader),
    Row("alerts-fifo-with-reader", alerts_fifo_with_reader),
    Row("tasks-fifo", tasks_fifo),
    Row("character-devices", devices, wine=NO_SPECIAL_FILES),
    Row("closed-standard-descriptors", closed_standard_descriptors,
        wine="Windows standard handles are not numbered descriptors that the next open takes"),
    Row("mtime-after-2262", future_mtime),
    Row("file-growing-during-a-poll", fast_growing),
    Row("worker-thread-refused", thread_refused,
        wine="the process limit is a POSIX resource limit"),
]


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_hostile(row, target, tmp_path, run):
    if target.wine and row.wine:
        pytest.skip(row.wine)
    row.drive(target, tmp_path, run)
