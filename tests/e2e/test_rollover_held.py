"""The Windows service's roll-over of alerts.log while a log shipper holds it.

Many tail-based shippers open alerts.log sharing reading and writing but not
deletion: the file can be appended to, but not renamed. The roll-over then
sets nothing aside and touches no numbered file: the records go on in
alerts.log, and once the shipper lets go the next record rolls it over as
usual. Windows build only: brantle.exe runs as the service "brantle" of the
test's Wine prefix (created and deleted by the test), with its data folder
C:\\ProgramData\\brantle and ALERTSMAX / ALERTSKEEP in the registry as the
installer writes them; hold_file.exe is the shipper.
"""

import subprocess
import time
from pathlib import Path

import pytest

from harness import append, write_new

MAX = 300
OLD = {n: f"[00:00:00] [Old] (ERROR) file {n} ".encode() + b"o" * 40 + b"\n" for n in (1, 2, 3)}
CURRENT = b"[00:00:00] [Old] (ERROR) current " + b"c" * MAX + b"\n"  # due at the next record


def z(path):
    return "Z:" + str(path).replace("/", "\\")


class WinePrefix:
    def __init__(self, target):
        self.env = target.base_env()
        self.exe = target.exe

    def run(self, *args, check=True):
        r = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, check=False)
        if check and r.returncode != 0:
            raise AssertionError(f"wine {' '.join(args)}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        return r

    def service_state(self):
        out = self.run("sc", "query", "brantle", check=False).stdout.decode(errors="replace")
        for word in ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"):
            if word in out:
                return word
        return None

    def data_folder(self):
        r = self.run("cmd.exe", "/c", "echo %ProgramData%")
        win = r.stdout.decode().strip()
        r = self.run("winepath", "-u", win)
        return Path(r.stdout.decode().strip()) / "brantle"


def wait(pred, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.2)
    raise AssertionError(f"timed out after {seconds} s waiting for {what}")


@pytest.fixture
def wine_service(target):
    if not target.wine:
        pytest.skip("the Windows service's roll-over: the Windows build only")
    holder = target.exe.parent / "hold_file.exe"
    if not holder.is_file():
        pytest.skip(f"{holder} is built by the Windows build")
    w = WinePrefix(target)
    if w.service_state() is not None:
        pytest.skip("this Wine prefix has a service named brantle already")
    yield w, holder
    if w.service_state() not in (None, "STOPPED"):
        w.run("sc", "stop", "brantle", check=False)
        wait(lambda: w.service_state() in (None, "STOPPED"), 30, "the service to stop")
    w.run("sc", "delete", "brantle", check=False)
    w.run("reg", "delete", "HKLM\\SOFTWARE\\brantle", "/f", check=False)


def test_a_held_alerts_log_rolls_over_nothing_until_let_go(target, tmp_path, wine_service):
    w, holder_exe = wine_service
    data = w.data_folder()
    if data.exists():
        pytest.skip(f"{data} exists already in this Wine prefix")
    data.mkdir(parents=True)
    log = tmp_path / "logs" / "app.log"
    write_new(log, b"")
    holder = None
    try:
        (data / "tasks.txt").write_text(f"Svc | {z(log)} | ERROR\n")
        (data / "alerts.log").write_bytes(CURRENT)
        for n, text in OLD.items():
            (data / f"alerts.{n}.log").write_bytes(text)
        w.run("reg", "add", "HKLM\\SOFTWARE\\brantle", "/v", "AlertsMax", "/t", "REG_SZ", "/d", str(MAX), "/f")
        w.run("reg", "add", "HKLM\\SOFTWARE\\brantle", "/v", "AlertsKeep", "/t", "REG_SZ", "/d", "3", "/f")
        holder = subprocess.Popen(["wine", str(holder_exe), z(data / "alerts.log")], env=w.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert holder.stdout.readline() == b"held\n"
        w.run("sc", "create", "brantle", "binpath=", z(w.exe))
        w.run("sc", "start", "brantle")
        wait(lambda: w.service_state() == "RUNNING", 60, "the service to run")
        # Its first poll took the log up (and kept that in state.dat).
        wait(lambda: (data / "state.dat").exists(), 30, "state.dat")

        append(log, "".join(f"ERROR held {i}\n" for i in range(3)))
        wait(lambda: (data / "alerts.log").read_bytes().count(b"ERROR held") == 3, 30, "the held records")
        # Nothing was set aside, no numbered file touched, none deleted.
        for n, text in OLD.items():
            assert (data / f"alerts.{n}.log").read_bytes() == text, n
        assert not (data / "alerts.rolling.log").exists()
        held = (data / "alerts.log").read_bytes()
        assert held.startswith(CURRENT)

        holder.stdin.close()
        assert holder.wait(30) == 0
        holder = None
        append(log, "ERROR after\n")
        wait(lambda: b"ERROR after" in (data / "alerts.log").read_bytes(), 30, "the record after")
        # One roll-over: every file moved up by one, the oldest dropped.
        assert (data / "alerts.1.log").read_bytes() == held
        assert (data / "alerts.2.log").read_bytes() == OLD[1]
        assert (data / "alerts.3.log").read_bytes() == OLD[2]
        assert not (data / "alerts.4.log").exists()
        assert not (data / "alerts.rolling.log").exists()
        assert (data / "alerts.log").read_bytes().endswith(b"] [Svc] (ERROR) ERROR after\n")

        w.run("sc", "stop", "brantle", check=False)
        wait(lambda: w.service_state() in (None, "STOPPED"), 30, "the service to stop")
    finally:
        if holder is not None:
            holder.stdin.close()
            holder.wait(30)
        w.run("sc", "stop", "brantle", check=False)
        wait(lambda: w.service_state() in (None, "STOPPED"), 30, "the service to stop")
        for f in sorted(data.iterdir()):
            f.unlink()
        data.rmdir()
