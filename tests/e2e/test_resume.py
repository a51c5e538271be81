"""The systemd service mode: the notify protocol, and resuming across a
restart.

The tests stand in for systemd: a datagram socket of their own is
NOTIFY_SOCKET. In this mode the program keeps every task's memory in
state.dat and, started again, treats its first poll as the poll after the
kept one: what was written while it was down is read, once. A console run
(no NOTIFY_SOCKET) writes no state and resumes nothing. POSIX only: there is
no systemd under Wine (the Windows service resumes the same way, through the
same stop).
"""

import os
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness import Brantle, DirWatch, append, match, notice, parse_records, wait_file, write_new


class Manager:
    """A stand-in for systemd's notify socket: the messages it got, in order."""

    def __init__(self, path, abstract=False):
        # An abstract name (systemd's own, as "@name" in NOTIFY_SOCKET) is
        # bound with a leading NUL and has no file.
        self.path = "@" + os.path.basename(str(path)) if abstract else str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + self.path[1:] if abstract else self.path)
        self.messages = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            with self.cond:
                self.messages.append((time.monotonic(), data.decode()))
                self.cond.notify_all()

    def wait(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, m in self.messages:
                    if m == text or (text.endswith("=") and m.startswith(text)):
                        return when
                left = deadline - time.monotonic()
                assert left > 0, f"no {text!r} from the program; got {self.texts()}"
                self.cond.wait(left)

    def texts(self):
        with self.cond:
            return [m for _, m in self.messages]

    def close(self):
        self.sock.close()


@pytest.fixture
def manager(tmp_path, target):
    if target.wine:
        pytest.skip("systemd's notify socket: POSIX only")
    m = Manager(tmp_path / "notify.sock")
    yield m
    m.close()


def service(target, wd, manager, **env):
    e = {"NOTIFY_SOCKET": manager.path}
    e.update(env)
    return Brantle(target, wd, env=e)


def m(task, line):
    return match(task, "error", line)


def test_notify_ready_status_watchdog_stopping(target, tmp_path, manager):
    write_new(tmp_path / "logs" / "app.log", b"")
    (tmp_path / "tasks.txt").write_text("App | logs/app.log | error\nNone | nothing/*.log | error\n")
    p = service(target, tmp_path, manager, WATCHDOG_USEC="2000000").start()
    try:
        ready = manager.wait("READY=1")
        # READY comes once the workers are started: the first notice (from a
        # worker's first poll) is not before it by much, and READY is the
        # first message.
        assert manager.texts()[0] == "READY=1"
        p.wait_line(notice("logs/app.log"))
        manager.wait("STATUS=")
        assert any(t.startswith("STATUS=2 tasks, following ") for t in manager.texts()), manager.texts()
        # Pings every second (half the interval) while the workers poll:
        # the test is what 3.5 s hold, so it waits them out.
        t0 = time.monotonic()
        time.sleep(3.5)
        t1 = time.monotonic()
        # WATCHDOG_USEC is in microseconds: 2 s, a ping a second, so 3 or 4
        # in the window. 2 to 6 leave room for a loaded machine; the unit
        # taken wrongly gives none (2000 s) or hundreds (2 ms).
        within = [w for w, t in manager.messages if t == "WATCHDOG=1" and t0 <= w <= t1]
        assert 2 <= len(within) <= 6, f"{len(within)} pings in 3.5 s"
        pings = [w for w, t in manager.messages if t == "WATCHDOG=1" and w > ready]
        gaps = [b - a for a, b in zip(pings, pings[1:])]
        assert all(0.7 <= g <= 2.0 for g in gaps), gaps
        p.proc.send_signal(signal.SIGTERM)
        assert p.wait_exit(15) == 0
        manager.wait("STOPPING=1")
        # The variable is not handed on, and the state was written.
        assert (tmp_path / "state.dat").read_bytes().startswith(b"brantle state 2\n")
        assert p.lines()[2] == b"No state.dat yet: each task starts at the end of its newest log.\n"
    finally:
        p.stop()


def test_a_stop_finishes_the_record_being_written(target, tmp_path, manager):
    """alerts.log is a FIFO that the test holds open without reading, and a
    1 MiB line matches: its record fills the pipe and its write waits. A
    stop then waits for the workers (5 s at most), and past that for the
    record under way, however long it takes: once the pipe is read, the
    record arrives whole, and the state is written after it."""
    d = tmp_path / "big"
    write_new(d / "app1.log", b"", mtime=time.time() - 60)
    (tmp_path / "tasks.txt").write_text("Big | big/app*.log | error\n")
    fifo = tmp_path / "alerts.log"
    os.mkfifo(fifo)
    rd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    p = service(target, tmp_path, manager).start()
    try:
        p.wait_line(notice("big/app1.log"))
        line = "error " + "x" * (1 << 20)
        # A file of its own, whole at once: no poll sees part of the line.
        write_new(d / "app2.log", (line + "\n").encode())
        ready, _, _ = select.select([rd], [], [], target.timeout)
        assert ready, "no record came into the pipe"
        p.proc.send_signal(signal.SIGTERM)
        manager.wait("STOPPING=1")
        # The subject is what the stop does past its 5 s wait for the
        # workers: the pipe is left full that long, and a stop that did not
        # hold the record ends the process meanwhile.
        try:
            p.proc.wait(6.5)
        except subprocess.TimeoutExpired:
            pass
        got = bytearray()
        deadline = time.monotonic() + target.timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([rd], [], [], 0.5)
            if ready:
                chunk = os.read(rd, 1 << 16)
                if not chunk:
                    break  # no writer left: the process has ended
                got += chunk
        assert p.wait_exit(15) == 0
    finally:
        p.stop()
        os.close(rd)
    whole = got.endswith(b"\n")
    assert whole, f"{len(got)} bytes, ending {bytes(got[-40:])!r}"
    records = [r[3:] for r in parse_records(bytes(got))]
    assert records == [(b"Big", b"error", line.encode())], f"{len(records)} records"


def test_notify_socket_in_the_abstract_namespace(target, tmp_path):
    """systemd hands NOTIFY_SOCKET as "@name" for a socket of the abstract
    namespace; "@" stands for the leading NUL byte of its address."""
    if target.wine:
        pytest.skip("systemd's notify socket: POSIX only")
    m = Manager(tmp_path / f"brantle-test-{os.getpid()}-{time.monotonic_ns()}", abstract=True)
    try:
        write_new(tmp_path / "app.log", b"")
        (tmp_path / "tasks.txt").write_text("App | app.log | error\n")
        p = service(target, tmp_path, m).start()
        try:
            m.wait("READY=1")
            m.wait("STATUS=")
            p.proc.send_signal(signal.SIGTERM)
            assert p.wait_exit(15) == 0
            m.wait("STOPPING=1")
        finally:
            p.stop()
    finally:
        m.close()


def test_console_mode_keeps_no_state(run, tmp_path):
    write_new(tmp_path / "app.log", b"")
    p = run(tasks="App | app.log | error\n")
    p.wait_line(notice("app.log"))
    append(tmp_path / "app.log", "error one\n")
    p.wait_line(m("App", "error one"))
    p.stop()
    assert not (tmp_path / "state.dat").exists()


# --- what happens while the program is down ----------------------------------
# Each row: the world before the first run (setup), what is written while
# the program runs (before), and what happens while it is down (down). Every
# row then appends a sync line. The lines owed are every "error" line
# written after the first run took its file up.

def rotate_create(d):
    os.rename(d / "app.log", d / "app.log.1")
    append(d / "app.log.1", "error C written to the renamed file\n")
    write_new(d / "app.log", b"error D in the new file\n")


def rotate_dated(d):
    os.rename(d / "app.log", d / "app-20261217.log")
    append(d / "app-20261217.log", "error C written to the dated file\n")
    write_new(d / "app.log", b"error D in the new file\n")


def copytruncate(d):
    append(d / "app.log", "error C before the copy\n")
    data = (d / "app.log").read_bytes()
    write_new(d / "app.log.1", data)
    with open(d / "app.log", "r+b") as f:
        f.truncate(0)
    append(d / "app.log", "error D after the cut\n")


def three_new(d):
    for i, name in enumerate(("app-1.log", "app-2.log", "app-3.log")):
        write_new(d / name, f"error N{i} in {name}\n".encode(), mtime=time.time() + i)


def deleted(d):
    os.remove(d / "app.log")
    write_new(d / "app.log", b"error D in the new file\n")


ROWS = [
    # name, pattern (under the row's dir), down, lines owed from "down"
    ("appended", "app.log", lambda d: append(d / "app.log", "error B while down\n"),
     ["error B while down"]),
    ("create", "app.log", rotate_create,
     ["error C written to the renamed file", "error D in the new file"]),
    ("dateext", "app*.log", rotate_dated,
     ["error C written to the dated file", "error D in the new file"]),
    ("copytruncate", "app.log", copytruncate, ["error C before the copy", "error D after the cut"]),
    ("three-new", "app*.log", three_new,
     ["error N0 in app-1.log", "error N1 in app-2.log", "error N2 in app-3.log"]),
    ("deleted", "app.log", deleted, ["error D in the new file"]),
]


def rows_tasks(extra=""):
    return "".join(f"{name} | {name}/{pattern} | error\n" for name, pattern, _, _ in ROWS) + extra


def counts(data):
    from collections import Counter
    return Counter((task, line) for _, _, _, task, _, line in parse_records(data))


@pytest.mark.parametrize("how", ["clean", "kill"])
def test_restart_table(target, tmp_path, manager, how):
    for name, _, _, _ in ROWS:
        write_new(tmp_path / name / "app.log", b"error before the first start\n", mtime=time.time() - 60)
    (tmp_path / "tasks.txt").write_text(rows_tasks())
    owed = {name: [] for name, _, _, _ in ROWS}
    p = service(target, tmp_path, manager).start()
    try:
        for name, _, _, _ in ROWS:
            p.wait_line(notice(f"{name}/app.log"))
        for name, _, _, _ in ROWS:
            append(tmp_path / name / "app.log", "error A while running\n")
            owed[name].append("error A while running")
        for name, _, _, _ in ROWS:
            p.wait_line(m(name, "error A while running"))
        # The state written after that poll is the one the restart finds.
        wait_file(tmp_path / "state.dat", lambda d: d is not None, 10)
        time.sleep(0.5)
        if how == "clean":
            p.proc.send_signal(signal.SIGTERM)
            assert p.wait_exit(15) == 0
        else:
            p.proc.kill()
            p.wait_exit(15)
    finally:
        p.stop()
    for name, _, down, lines in ROWS:
        down(tmp_path / name)
        owed[name] += lines
    q = service(target, tmp_path, manager).start()
    try:
        for name, _, _, _ in ROWS:
            owed[name].append("error sync")
        for name, _, _, _ in ROWS:
            # The sync line goes to the file the task follows after the gap.
            append(tmp_path / name / ("app-3.log" if name == "three-new" else "app.log"), "error sync\n")
        for name, _, _, _ in ROWS:
            q.wait_line(m(name, "error sync"))
        time.sleep(2.5)  # one more poll of every task: nothing else comes
    finally:
        q.stop()
    got = counts((tmp_path / "alerts.log").read_bytes())
    for name, _, _, _ in ROWS:
        for line in owed[name]:
            n = got[(name.encode(), line.encode())]
            if how == "clean":
                assert n == 1, f"{name}: {line!r} reported {n} times"
            else:
                assert n >= 1, f"{name}: {line!r} lost"
        # What the logs held before the first start is never reported.
        assert got[(name.encode(), b"error before the first start")] == 0, name
    if how == "kill":
        # Repeats only of lines since the last state write: here the state
        # was written after the poll that read "error A", so nothing repeats.
        assert all(n == 1 for n in got.values()), got


def test_a_kill_after_a_quiet_poll_reports_nothing_again(target, tmp_path, manager):
    """The kill row made certain: one task reads "error A", polls once more
    (reading nothing), and is killed, with no stop and no last write. A
    poll starts only once the state of the poll before it is written, so
    the state on the disk holds the task's memory after "error A": the
    restart does not report it again."""
    d = tmp_path / "k"
    write_new(d / "app.log", b"")
    (tmp_path / "tasks.txt").write_text("K | k/app*.log | error\n")
    n = notice(target.path("k", "app.log"))
    p = service(target, tmp_path, manager).start()
    try:
        p.wait_line(n)
        append(d / "app.log", "error A\n")
        p.wait_line(m("K", "error A"))
        # The poll that read it had listed k/ before its line came out: a
        # listing from now on is the next poll's.
        watch = DirWatch(d)
        try:
            watch.wait_listed(target.timeout, "the poll after the one that read error A")
        finally:
            watch.close()
        p.proc.kill()
        p.wait_exit(15)
    finally:
        p.stop()
    q = service(target, tmp_path, manager).start()
    try:
        q.wait_line(n)
        append(d / "app.log", "error sync\n")
        q.wait_line(m("K", "error sync"))  # read in the poll that would re-read error A first
    finally:
        q.stop()
    assert m("K", "error A") not in q.lines(), q.lines()
    got = counts((tmp_path / "alerts.log").read_bytes())
    assert got == {(b"K", b"error A"): 1, (b"K", b"error sync"): 1}, got


def test_changed_pattern_and_removed_task_start_afresh(target, tmp_path, manager):
    for d in ("a", "b"):
        write_new(tmp_path / d / "app.log", b"")
    (tmp_path / "tasks.txt").write_text("A | a/app.log | error\nB | b/app.log | error\n")
    p = service(target, tmp_path, manager).start()
    try:
        p.wait_line(notice("a/app.log"))
        p.wait_line(notice("b/app.log"))
        append(tmp_path / "a" / "app.log", "error A1\n")
        p.wait_line(m("A", "error A1"))
        p.proc.send_signal(signal.SIGTERM)
        p.wait_exit(15)
    finally:
        p.stop()
    append(tmp_path / "a" / "app.log", "error A2 while down\n")
    append(tmp_path / "b" / "app.log", "error B2 while down\n")
    # A's pattern changes (the same file by another name): it starts afresh,
    # from the end; B is gone.
    (tmp_path / "tasks.txt").write_text("A | a/./app.log | error\n")
    q = service(target, tmp_path, manager).start()
    try:
        q.wait_line(notice("a/./app.log"))
        append(tmp_path / "a" / "app.log", "error A3\n")
        q.wait_line(m("A", "error A3"))
        q.proc.send_signal(signal.SIGTERM)
        q.wait_exit(15)
    finally:
        q.stop()
    assert m("A", "error A2 while down") not in q.lines()
    state = (tmp_path / "state.dat").read_bytes()
    assert b"task\tB\t" not in state and b"a/./app.log" in state


def test_a_task_put_in_front_of_its_twin_keeps_to_itself(target, tmp_path, manager):
    """Two tasks of the same name and pattern are told apart by their
    keywords: one put in front of the other starts afresh, and the other
    keeps its own state."""
    write_new(tmp_path / "d.log", b"")
    (tmp_path / "tasks.txt").write_text("Dup | d.log | ERROR\n")
    p = service(target, tmp_path, manager).start()
    try:
        p.wait_line(notice("d.log"))
        append(tmp_path / "d.log", "ERROR one\n")
        p.wait_line(match("Dup", "ERROR", "ERROR one"))
        p.proc.send_signal(signal.SIGTERM)
        assert p.wait_exit(15) == 0
    finally:
        p.stop()
    append(tmp_path / "d.log", "WARN while down\nERROR while down\n")
    (tmp_path / "tasks.txt").write_text("Dup | d.log | WARN\nDup | d.log | ERROR\n")
    q = service(target, tmp_path, manager).start()
    try:
        # Each task's notice, the same line: the resumed one's at its start,
        # the new one's once its first poll took the file up at its end.
        # The sync line is appended only after both.
        q.wait_line(notice("d.log"), count=2)
        q.wait_line(match("Dup", "ERROR", "ERROR while down"))
        append(tmp_path / "d.log", "WARN sync\n")
        q.wait_line(match("Dup", "WARN", "WARN sync"))
    finally:
        q.stop()
    # The new task starts at the end of the log, as in a console.
    assert match("Dup", "WARN", "WARN while down") not in q.lines()
    assert q.lines().count(match("Dup", "ERROR", "ERROR while down")) == 1


BAD_STATES = [
    ("empty", b""),
    ("cut short", None),  # the good file cut in half, made below
    ("garbage", b"\x00\xffnot a state file\n"),
    ("another version", b"brantle state 9\nend\t00000000\n"),
    ("a directory", "dir"),
]


@pytest.mark.parametrize("what,content", BAD_STATES, ids=[b[0] for b in BAD_STATES])
def test_bad_state_starts_afresh_and_says_so_once(target, tmp_path, manager, what, content):
    write_new(tmp_path / "app.log", b"")
    (tmp_path / "tasks.txt").write_text("App | app.log | error\n")
    p = service(target, tmp_path, manager).start()
    try:
        p.wait_line(notice("app.log"))
        append(tmp_path / "app.log", "error one\n")
        p.wait_line(m("App", "error one"))
        p.proc.send_signal(signal.SIGTERM)
        p.wait_exit(15)
    finally:
        p.stop()
    good = (tmp_path / "state.dat").read_bytes()
    state = tmp_path / "state.dat"
    os.remove(state)
    if content == "dir":
        state.mkdir()
    else:
        state.write_bytes(good[: len(good) // 2] if content is None else content)
    append(tmp_path / "app.log", "error written while down\n")
    q = service(target, tmp_path, manager).start()
    try:
        q.wait_line(notice("app.log"))
        append(tmp_path / "app.log", "error two\n")
        q.wait_line(m("App", "error two"))
    finally:
        q.stop()
    said = b"state.dat could not be used: each task starts at the end of its newest log.\n"
    assert q.lines().count(said) == 1, q.lines()
    # As in console mode: what the log held at start is not reported.
    assert m("App", "error written while down") not in q.lines()
    if content != "dir":
        # The next write replaced the bad file.
        assert (tmp_path / "state.dat").read_bytes().startswith(b"brantle state 2\n")
