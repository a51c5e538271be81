#!/usr/bin/env python3
"""Soak: brantle against a real web server whose access log real logrotate
rotates, the way an operator runs it.

    tools/daemon_soak.py BRANTLE [--policy debian|dateext|copytruncate]
        [--seconds 120] [--rate 2000] [--rotate-every 5] [--reopen-delay 0]
        [--keep DIR] [--wine] [--also BRANTLE2]

nginx (Debian's nginx-light) runs in the foreground with a prefix and a
configuration of its own in a temporary directory, one worker, on a free
loopback port; as root it runs as nobody (through setpriv). A load generator
in this process sends RATE requests a second over eight pipelined keep-alive
connections, each request with a number of its own in its path: one in ten
goes to /shop/checkout/N, the others to /shop/item/N, so one access log line
in ten holds the keyword `checkout`. Every ROTATE_EVERY s (5 by default, each
pause drawn within 10% of it) logrotate -f rotates logs/access.log under one
of three policies:

  debian        Debian's own policy for nginx, in the temporary directory:
                rotate N, compress, delaycompress, notifempty, create 0640,
                sharedscripts, and a postrotate that sends USR1 to nginx's
                master, which reopens its log some milliseconds later;
                with --reopen-delay A[-B] the postrotate first sleeps A s
                (or a time drawn from A to B at each rotation), as a script
                that does other work before its signal would
  dateext       the same, with dateext (dateformat -%Y%m%d-%s: a name of
                its own for every rotation)
  copytruncate  the same with copytruncate instead of create (nothing to
                signal, so no postrotate)

N is large enough that no rotated file is deleted during the run: the
accounting reads every one of them, the .gz ones decompressed.

brantle runs two tasks, AccessAll over logs/access.log* (which also matches
the rotated and compressed files) and Access over logs/access.log, with the
keyword checkout. The load starts once both tasks have taken up the log, so
every request line nginx writes is owed, once to each task, if it holds the
keyword. With copytruncate, the lines nginx writes between logrotate's copy
and its truncation are in neither file: a request the client got its answer
for whose line no file holds is counted in that window, not owed. Under the
other policies such a request is a fault of the setup and fails the run.

At the end brantle's records in alerts.log, and its console output, are
compared with what is owed: per task the lines lost and the lines reported
more than once. Prints one row per task and exits 1 on any loss, double,
stray record, or disagreement between alerts.log and the console.

With --also BRANTLE2 a second build runs beside the first, from a directory
of its own (also/, whose logs is the same directory), against the same
server, load and rotations: two builds compared under the same machine load
and the same rotation timings. Each gets its own rows.
"""

import argparse
import asyncio
import grp
import gzip
import os
import pwd
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

LOGROTATE = shutil.which("logrotate") or "/usr/sbin/logrotate"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
KEYWORD = "checkout"
TASKS = {"AccessAll": "logs/access.log*", "Access": "logs/access.log"}
CONNECTIONS = 8
# A request line in the access log (nginx's combined format), and brantle's
# records of one: the console's and alerts.log's.
REQUEST = re.compile(rb'"GET /shop/(item|checkout)/(\d+) HTTP/1\.1"')
MATCH = re.compile(rb"  \[MATCH\] \[(\w+)\] Key \[checkout\]: (.*)\n")
RECORD = re.compile(rb"\[\d\d:\d\d:\d\d\] \[(\w+)\] \(checkout\) (.*)\n")


def nginx_conf(wd, port):
    n = wd / "nginx"
    temps = "".join(f"    {kind}_temp_path {n}/tmp/{kind};\n"
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""worker_processes 1;
pid {n}/nginx.pid;
error_log {n}/error.log;
events {{
    worker_connections 64;
}}
http {{
    access_log {wd}/logs/access.log combined;
{temps}    keepalive_requests 1000000000;
    keepalive_timeout 600s;
    server_tokens off;
    server {{
        listen 127.0.0.1:{port};
        location / {{
            return 204;
        }}
    }}
}}
"""


def logrotate_conf(wd, policy, keep, owner, delay=0.0):
    """Debian's policy for nginx's logs, for this directory and this run;
    the postrotate waits delay seconds before its signal."""
    opts = ["missingok", f"rotate {keep}", "compress", "delaycompress", "notifempty"]
    if policy == "copytruncate":
        opts.append("copytruncate")
    else:
        opts += [f"create 0640 {owner}".rstrip(), "sharedscripts"]
        if policy == "dateext":
            opts += ["dateext", "dateformat -%Y%m%d-%s"]
        wait = [f"    sleep {delay:.3f}"] if delay > 0 else []
        opts += ["postrotate", *wait, f"    kill -USR1 $(cat {wd}/nginx/nginx.pid)", "endscript"]
    return f'"{wd}/logs/access.log" {{\n' + "".join(f"    {o}\n" for o in opts) + "}\n"


class Rotator(threading.Thread):
    """Runs logrotate every `every` s (within 10%) until stopped; before each
    run, writes its configuration with a reopen delay drawn from `delays`."""

    def __init__(self, wd, every, delays, write_conf):
        super().__init__(daemon=True)
        self.wd, self.stop, self.runs, self.errors = wd, threading.Event(), [], []
        self.every, self.delays, self.write_conf = every, delays, write_conf

    def run(self):
        rnd = random.Random()
        # The period runs from one start to the next, however long a run takes
        # (its postrotate wait included), as cron or a size trigger would.
        due = time.monotonic()
        while True:
            due += rnd.uniform(0.9 * self.every, 1.1 * self.every)
            if self.stop.wait(max(0.0, due - time.monotonic())):
                break
            self.write_conf(rnd.uniform(*self.delays))
            t0 = time.monotonic()
            r = subprocess.run([LOGROTATE, "-f", "-s", str(self.wd / "logrotate.state"),
                                str(self.wd / "logrotate.conf")], capture_output=True)
            self.runs.append(time.monotonic() - t0)
            if r.returncode != 0 or r.stderr:
                self.errors.append(r.stderr.decode(errors="replace").strip())


async def load(port, rate, seconds):
    """Sends numbered requests at `rate` a second for `seconds`; returns how
    many were sent, how many answered, and for how long it sent."""
    conns = [await asyncio.open_connection("127.0.0.1", port) for _ in range(CONNECTIONS)]
    answered = [0] * CONNECTIONS

    async def read(i, reader):
        tail = b""
        while data := await reader.read(65536):
            # Every answer is a 204: headers only, ended by an empty line.
            buf = tail + data
            answered[i] += buf.count(b"\r\n\r\n")
            tail = buf[-3:]

    readers = [asyncio.create_task(read(i, r)) for i, (r, _) in enumerate(conns)]
    loop = asyncio.get_running_loop()
    start = loop.time()
    sent = 0
    while (now := loop.time()) < start + seconds:
        # Never more than a second's requests unanswered: a server that falls
        # behind gets them later, and the rate achieved says so.
        due = min(int((now - start) * rate), sum(answered) + rate)
        batches = [[] for _ in conns]
        while sent < due:
            sent += 1
            path = KEYWORD if sent % 10 == 0 else "item"
            batches[sent % CONNECTIONS].append(
                f"GET /shop/{path}/{sent} HTTP/1.1\r\nHost: soak\r\nUser-Agent: soak-load/1\r\n\r\n")
        for (_, w), b in zip(conns, batches):
            if b:
                w.write("".join(b).encode())
        await asyncio.sleep(0.005)
    sending = loop.time() - start
    deadline = loop.time() + 30
    while sum(answered) < sent and loop.time() < deadline:
        await asyncio.sleep(0.05)
    for _, w in conns:
        w.close()
    for r in readers:
        r.cancel()
    return sent, sum(answered), sending


def logged_lines(logs):
    """Every request number in the access log and its rotated files (the .gz
    ones decompressed): {number: [(file, line index, lines in file)]}, and the
    lines that hold no request."""
    where, odd = {}, 0
    for f in sorted(logs.iterdir()):
        data = f.read_bytes()
        if f.name.endswith(".gz"):
            data = gzip.decompress(data)
        lines = data.splitlines()
        for i, ln in enumerate(lines):
            m = REQUEST.search(ln)
            if not m:
                odd += 1
                continue
            where.setdefault(int(m.group(2)), []).append((f.name, i, len(lines)))
    return where, odd


def reported(data, pattern, every_line):
    """{(task, request number): times reported}, and the records that hold
    no keyword request. every_line: every line is a record (alerts.log), not
    only those that the pattern matches (the console, which has notices)."""
    got, stray = Counter(), []
    for ln in data.splitlines(keepends=True):
        m = pattern.fullmatch(ln)
        r = REQUEST.search(m.group(2)) if m else None
        if r and r.group(1) == KEYWORD.encode():
            got[(m.group(1).decode(), int(r.group(2)))] += 1
        elif m or every_line:
            stray.append(ln)
    return got, stray


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            sys.exit(f"daemon_soak: {what}")
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def delay_range(text):
    """A[-B]: seconds, or a range of them."""
    lo, _, hi = text.partition("-")
    lo, hi = float(lo), float(hi or lo)
    if lo < 0 or hi < lo:
        raise argparse.ArgumentTypeError(f"not a range of seconds: {text}")
    return lo, hi


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("brantle")
    ap.add_argument("--policy", choices=["debian", "dateext", "copytruncate"], default="debian")
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--rate", type=int, default=2000, help="requests a second")
    ap.add_argument("--rotate-every", type=float, default=5, metavar="SECONDS",
                    help="the mean pause between two rotations")
    ap.add_argument("--reopen-delay", type=delay_range, default=(0.0, 0.0), metavar="A[-B]",
                    help="seconds the postrotate waits before its signal (drawn from A to B)")
    ap.add_argument("--keep", help="work in DIR and leave it there")
    ap.add_argument("--wine", action="store_true", help="BRANTLE is brantle.exe, run under Wine")
    ap.add_argument("--also", metavar="BRANTLE2",
                    help="a second build, run at the same time against the same logs")
    a = ap.parse_args()
    wd = Path(a.keep).resolve() if a.keep else Path(tempfile.mkdtemp(prefix="brantle-daemon-soak-"))
    try:
        sent, answered, sending, rotator = soak(a, wd)
        ok = True
        for label, run_dir in runs(a, wd):
            if a.also:
                print(f"== {label}")
            ok = account(a, wd, run_dir, sent, answered, sending, rotator) and ok
    finally:
        if not a.keep:
            shutil.rmtree(wd, ignore_errors=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


def runs(a, wd):
    """(binary, the directory it runs in) for each build under test."""
    return [(a.brantle, wd)] + ([(a.also, wd / "also")] if a.also else [])


def soak(a, wd):
    """Runs nginx, brantle, the load and the rotations in wd; returns how
    many requests were sent and answered, for how long, and the rotator."""
    wd.mkdir(parents=True, exist_ok=True)
    os.chmod(wd, 0o755)
    for sub in ("logs", "nginx/tmp"):
        (wd / sub).mkdir(parents=True, exist_ok=True)
    run_as, owner = [], ""
    if os.geteuid() == 0:
        # nginx runs as nobody; logrotate, as root, makes its new logs for it.
        user = pwd.getpwnam("nobody")
        run_as = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
        owner = f"{user.pw_name} {grp.getgrgid(user.pw_gid).gr_name}"
        for sub in ("logs", "nginx", "nginx/tmp"):
            os.chown(wd / sub, user.pw_uid, user.pw_gid)
    port = free_port()
    (wd / "nginx/nginx.conf").write_text(nginx_conf(wd, port))
    conf = wd / "logrotate.conf"
    keep = int(a.seconds / (0.9 * a.rotate_every)) + 10

    def write_conf(delay):
        conf.write_text(logrotate_conf(wd, a.policy, keep, owner, delay))
        os.chmod(conf, 0o644)

    write_conf(a.reopen_delay[0])
    for _, run_dir in runs(a, wd):
        run_dir.mkdir(exist_ok=True)
        if run_dir != wd:
            (run_dir / "logs").symlink_to(wd / "logs")
        (run_dir / "tasks.txt").write_text("".join(f"{n} | {p} | {KEYWORD}\n" for n, p in TASKS.items()))

    nginx = subprocess.Popen(run_as + [NGINX, "-p", f"{wd}/nginx/", "-c", f"{wd}/nginx/nginx.conf",
                                       "-e", f"{wd}/nginx/error.log", "-g", "daemon off;"])
    brantles, consoles = [], []
    try:
        wait_for("nginx did not start", lambda: accepts(port) and (wd / "logs/access.log").exists(), 20)
        env = dict(os.environ, WINEDEBUG="-all")
        for binary, run_dir in runs(a, wd):
            consoles.append(open(run_dir / "console.out", "wb"))
            cmd = (["wine"] if a.wine else []) + [os.path.abspath(binary)]
            brantles.append(subprocess.Popen(cmd, cwd=run_dir, stdout=consoles[-1],
                                             stderr=subprocess.DEVNULL, env=env))
        for _, run_dir in runs(a, wd):
            wait_for("the tasks did not take the log up",
                     lambda d=run_dir: (d / "console.out").read_bytes().count(b"[NEW]") >= len(TASKS), 60)
        time.sleep(0.5)
        rotator = Rotator(wd, a.rotate_every, a.reopen_delay, write_conf)
        rotator.start()
        sent, answered, sending = asyncio.run(load(port, a.rate, a.seconds))
        rotator.stop.set()
        rotator.join()
        time.sleep(8)  # four polls for the last lines
    finally:
        for brantle in brantles:
            brantle.send_signal(signal.SIGTERM)
        for brantle in brantles:
            brantle.wait(15)
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait(15)
        for console in consoles:
            console.close()
    return sent, answered, sending, rotator


def account(a, wd, run_dir, sent, answered, sending, rotator):
    """Compares the records of the brantle that ran in run_dir with the
    lines owed; prints the figures and returns whether every check held."""
    where, odd_log = logged_lines(wd / "logs")
    twice = sorted(n for n, w in where.items() if len(w) > 1)
    unlogged = [n for n in range(1, sent + 1) if n not in where]
    owed = {n for n in where if n % 10 == 0}
    window = sum(1 for n in unlogged if n % 10 == 0) if a.policy == "copytruncate" else 0
    alerts = (run_dir / "alerts.log").read_bytes() if (run_dir / "alerts.log").exists() else b""
    rec, stray = reported(alerts, RECORD, True)
    got, stray_console = reported((run_dir / "console.out").read_bytes(), MATCH, False)
    notices = [ln for ln in (run_dir / "console.out").read_bytes().splitlines()
               if not ln.startswith(b"  [MATCH]")]

    rate = sent / sending if sending else 0
    lo, hi = a.reopen_delay
    print(f"policy {a.policy}{' (Wine)' if a.wine else ''}: {a.seconds:g} s, {sent} requests sent, "
          f"{answered} answered, {rate:.0f}/s; {len(rotator.runs)} rotations every ~{a.rotate_every:g} s, "
          f"reopen delay {lo:g}{f'-{hi:g}' if hi > lo else ''} s "
          f"(logrotate {min(rotator.runs, default=0):.3f}-{max(rotator.runs, default=0):.3f} s)")
    print(f"{'policy':13} {'task':10} {'seconds':>7} {'req/s':>6} {'rotations':>9} {'owed':>7} "
          f"{'lost':>6} {'doubled':>7} {'window':>6}")
    ok = (answered == sent and not rotator.errors and not stray and not stray_console and not twice
          and odd_log == 0)
    for task in TASKS:
        mine = {n: c for (t, n), c in rec.items() if t == task}
        lost = sorted(owed - mine.keys())
        doubled = sorted(n for n, c in mine.items() if c > 1)
        unowed = sorted(n for n in mine if n not in owed)
        print(f"{a.policy:13} {task:10} {a.seconds:7g} {rate:6.0f} {len(rotator.runs):9} {len(owed):7} "
              f"{len(lost):6} {len(doubled):7} {window:6}")
        for what, ns in (("lost", lost), ("doubled", doubled), ("reported, never logged", unowed)):
            if ns:
                print(f"  {what}: {len(ns)}; " + ", ".join(
                    f"{n} ({where[n][0][0]} line {where[n][0][1] + 1} of {where[n][0][2]})"
                    if n in where else str(n) for n in ns[:8]))
        ok = ok and not lost and not doubled and not unowed
    if rec != got:
        print(f"alerts.log and the console disagree: {sum((rec - got).values())} records more, "
              f"{sum((got - rec).values())} fewer")
        ok = False
    if a.policy != "copytruncate" and unlogged:
        print(f"{len(unlogged)} answered requests are in no log file: {unlogged[:8]}")
        ok = False
    elif unlogged:
        print(f"copytruncate's window: {len(unlogged)} requests in neither file, {window} with the keyword")
    for what, bad in (("answers missing", sent - answered), ("logrotate errors", len(rotator.errors)),
                      ("records that hold no keyword request", len(stray)),
                      ("console matches that hold no keyword request", len(stray_console)),
                      ("request lines in two files", len(twice)), ("log lines without a request", odd_log)):
        if bad:
            print(f"{what}: {bad}")
    for e in rotator.errors[:3]:
        print(f"  logrotate: {e}")
    for ln in (stray + stray_console)[:3]:
        print(f"  stray: {ln[:160]!r}")
    print(f"brantle's notices: {len(notices)}")
    for ln in notices[:12]:
        print("  " + ln.decode(errors="replace"))
    return ok


if __name__ == "__main__":
    sys.exit(main())
