#!/usr/bin/python3
"""What keeping every task's state costs in the service modes, beside the
console mode that keeps none.

N tasks each follow a log of their own, and every log gets one keyword line a
second (the appends spread evenly over the second). brantle runs once as a
console program and once in the systemd service mode (NOTIFY_SOCKET names a
datagram socket this script serves). For each run it reports, over the
measured window: CPU seconds (user + system, from /proc) per minute, bytes
written per minute (/proc/PID/io: wchar, what the write calls carried, and
write_bytes, what reached the block layer; 0 on tmpfs), and the delay of a
report: from the append to its record in alerts.log, p50 / p99 / max. Each
appended line carries its own append time; alerts.log is read every 20 ms.

  bench/keeper_bench.py build/brantle --tasks 200,1000 --seconds 60
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def io_bytes(pid):
    out = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            k, v = line.split(":")
            out[k] = int(v)
    return out.get("wchar", 0), out.get("write_bytes", 0)


class Notify:
    """systemd's notify socket, as far as the program needs one."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if data == b"READY=1":
                self.ready.set()

    def close(self):
        self.sock.close()


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


def run_case(exe, mode, n, seconds, warmup):
    d = tempfile.mkdtemp(prefix=f"keeper-{mode}-{n}-", dir=os.environ.get("KEEPER_BENCH_DIR"))
    logs = os.path.join(d, "logs")
    os.mkdir(logs)
    paths = [os.path.join(logs, f"t{i:04d}.log") for i in range(n)]
    for p in paths:
        open(p, "wb").close()
    with open(os.path.join(d, "tasks.txt"), "w") as f:
        for i in range(n):
            f.write(f"T{i:04d} | logs/t{i:04d}.log | error\n")
    env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "WATCHDOG_USEC")}
    env["LANG"] = "C"
    notify = None
    if mode == "service":
        notify = Notify(os.path.join(d, "notify.sock"))
        env["NOTIFY_SOCKET"] = os.path.join(d, "notify.sock")
    proc = subprocess.Popen([os.path.abspath(exe)], cwd=d, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    alerts = os.path.join(d, "alerts.log")
    appended = {}  # line id -> append time
    delays = []
    stop = threading.Event()
    window = {}

    def reader():
        pos = 0
        rest = b""
        while not stop.is_set():
            time.sleep(0.02)
            try:
                with open(alerts, "rb") as f:
                    f.seek(pos)
                    data = f.read()
            except FileNotFoundError:
                continue
            now = time.time()
            pos += len(data)
            data = rest + data
            lines = data.split(b"\n")
            rest = lines.pop()
            for line in lines:
                at = line.rfind(b" at=")
                if at < 0:
                    continue
                t = float(line[at + 4:])
                if window.get("start", float("inf")) <= t <= window.get("end", 0):
                    delays.append(now - t)

    try:
        # Started: every task has taken its file up (its notice is not
        # watched here: a few seconds are enough for the first polls).
        if notify:
            notify.ready.wait(30)
        time.sleep(3 + n / 500)
        rd = threading.Thread(target=reader, daemon=True)
        rd.start()
        t0 = time.time()
        window["start"] = t0 + warmup
        window["end"] = t0 + warmup + seconds
        cpu0 = io0 = None
        seq = 0
        while True:
            second = time.time()
            if cpu0 is None and second >= window["start"]:
                cpu0, io0, w0 = cpu_seconds(proc.pid), io_bytes(proc.pid), time.monotonic()
            if second >= window["end"]:
                break
            for i, p in enumerate(paths):
                # Spread over the second: task i at its own phase.
                due = second + i / n
                wait = due - time.time()
                if wait > 0:
                    time.sleep(wait)
                with open(p, "ab") as f:
                    f.write(b"error T%04d %d at=%.6f\n" % (i, seq, time.time()))
            seq += 1
        cpu1, io1, w1 = cpu_seconds(proc.pid), io_bytes(proc.pid), time.monotonic()
        # Every record of the window in: the last poll plus a margin.
        time.sleep(4)
    finally:
        stop.set()
        proc.send_signal(signal.SIGTERM if mode == "service" else signal.SIGKILL)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if notify:
            notify.close()
    minutes = (w1 - w0) / 60
    delays.sort()
    expected = n * seconds
    state = os.path.join(d, "state.dat")
    return {
        "mode": mode, "n": n,
        "cpu_per_min": (cpu1 - cpu0) / minutes,
        "wchar_mb_per_min": (io1[0] - io0[0]) / minutes / 1e6,
        "write_bytes_mb_per_min": (io1[1] - io0[1]) / minutes / 1e6,
        "p50": percentile(delays, 50), "p99": percentile(delays, 99), "max": delays[-1] if delays else float("nan"),
        "records": len(delays), "expected": expected,
        "state_bytes": os.path.getsize(state) if os.path.exists(state) else 0,
        "dir": d,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("exe")
    ap.add_argument("--tasks", default="200,1000")
    ap.add_argument("--modes", default="console,service")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--keep", action="store_true", help="keep the scratch directories")
    args = ap.parse_args()
    print(f"{'mode':8} {'N':>5} {'CPU s/min':>10} {'wchar MB/min':>13} {'disk MB/min':>12} "
          f"{'p50 s':>6} {'p99 s':>6} {'max s':>6} {'records':>14} {'state.dat':>10}", flush=True)
    for n in [int(x) for x in args.tasks.split(",")]:
        for mode in args.modes.split(","):
            r = run_case(args.exe, mode, n, args.seconds, args.warmup)
            print(f"{r['mode']:8} {r['n']:>5} {r['cpu_per_min']:>10.2f} {r['wchar_mb_per_min']:>13.1f} "
                  f"{r['write_bytes_mb_per_min']:>12.1f} {r['p50']:>6.2f} {r['p99']:>6.2f} {r['max']:>6.2f} "
                  f"{r['records']:>6}/{r['expected']:<7} {r['state_bytes']:>10}", flush=True)
            if not args.keep:
                subprocess.run(["rm", "-rf", r["dir"]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
