#!/usr/bin/env python3
"""Soak: brantle under real rotation at an operator's busiest rate.

    tools/soak.py BRANTLE [--seconds 180] [--rate 20000] [--keep DIR] [--wine]

Twelve tasks, each over a log that one writer process appends to at RATE/12
lines a second (one line in ten holds ERROR), rotated every one to three
seconds in one of twelve ways: logrotate create (to a name the pattern does
not match, and to a dated name it does), logrotate create with a daemon that
reopens late (it writes on to the renamed file for 0 to 1.5 s after the new
file exists; plain and dated names), dated names without create (the
application reopens a moment later), copytruncate (plain and dated), a new
numbered file per rotation, numbered files that shift up by one (to names
the pattern does not match, and to names it does), and logrotate's compress
with delaycompress, which runs gzip on the file rotated the time before
while the pattern (app.log*) matches the .gz it writes (after create, and
after copytruncate; these two rotate every three to five seconds).

Every keyword line written after the task took its file up is owed, once.
The lines are owed as the writer wrote them, to a plain file; a .gz holds
the same lines again, compressed, and owes nothing of its own. Only lines
written while logrotate's copytruncate runs could be exempt (cut from the
file after the copy was made); these writers write nothing while logrotate
runs, so none is. At the end the console output and alerts.log are checked:
no owed line missing, none doubled, none torn. Prints the figures and exits
1 when any check fails.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

LOGROTATE = shutil.which("logrotate") or "/usr/sbin/logrotate"
DATED = ["dateext", "dateformat -%Y%m%d-%s", "extension .log"]

# name: (pattern under the task's directory, rotation kind)
TASKS = {
    "Create": ("app.log", "create"),
    "CreateDated": ("app*.log", "create-dated"),
    "CreateLate": ("app.log", "create-late"),
    "CreateLateDated": ("app*.log", "create-late-dated"),
    "DatedAlone": ("app*.log", "dated-alone"),
    "Copy": ("app.log", "copytruncate"),
    "CopyDated": ("app*.log", "copytruncate-dated"),
    "Numbered": ("app-*.log", "numbered"),
    "Shift": ("app.log", "shift"),
    "ShiftMatching": ("app.log*", "shift"),
    "Gzip": ("app.log*", "create-gzip"),
    "CopyGzip": ("app.log*", "copytruncate-gzip"),
}
# logrotate's options per kind; the kinds not listed rotate by themselves.
LOGROTATE_OPTIONS = {
    "create": ["create", "rotate 5"],
    "create-dated": ["create", "rotate 5"] + DATED,
    "create-late": ["create", "rotate 5"],
    "create-late-dated": ["create", "rotate 5"] + DATED,
    "dated-alone": ["rotate 5"] + DATED,
    "copytruncate": ["copytruncate", "rotate 5"],
    "copytruncate-dated": ["copytruncate", "rotate 5"] + DATED,
    # gzip compresses app.log.1 into app.log.2.gz at the rotation after the
    # one that made it; logrotate gives the .gz the time of the file it
    # compressed only when gzip is done.
    "create-gzip": ["create", "rotate 5", "compress", "delaycompress"],
    "copytruncate-gzip": ["copytruncate", "rotate 5", "compress", "delaycompress"],
}
# Seconds between rotations. delaycompress compresses, and so removes, the
# plain file that the rotation before made: were that sooner than a poll
# after it, the lines written to it last would be in no plain file at any
# poll, and no follower could report them. Those kinds rotate more slowly.
ROTATION_GAP = {"create-gzip": (3.0, 5.0), "copytruncate-gzip": (3.0, 5.0)}


def logrotate(d, options):
    conf = d / "rotate.conf"
    conf.write_text(f'"{d}/app.log" {{\n' + "".join(f"  {o}\n" for o in options) + "}\n")
    os.chmod(conf, 0o644)
    subprocess.run([LOGROTATE, "-f", "-s", str(d / "rotate.state"), str(conf)], check=True,
                   capture_output=True)


def writer(task, d, kind, rate, seconds, ledger):
    """Appends lines for `seconds`, rotating now and then; writes the ids of
    the keyword lines it owes to ledger ("+id")."""
    import random
    rnd = random.Random(task)
    out = open(ledger, "w")
    path = d / ("app-00000.log" if kind == "numbered" else "app.log")
    f = open(path, "ab", buffering=0)
    seq = 0
    numbered = 0
    batch = max(1, rate // 100)
    end = time.monotonic() + seconds
    next_rot = time.monotonic() + rnd.uniform(1.0, 3.0)
    reopen_at = None  # a daemon that reopens late: when it reopens
    tick = time.monotonic()
    while time.monotonic() < end:
        lines = []
        for _ in range(batch):
            seq += 1
            if seq % 10 == 0:
                lines.append(f"{task} {seq:09d} ERROR something failed, details follow here\n")
                out.write(f"+{seq}\n")
            else:
                lines.append(f"{task} {seq:09d} info all is well, nothing to report here\n")
        f.write("".join(lines).encode())
        reopen = False
        if reopen_at is not None:
            reopen = time.monotonic() >= reopen_at
        elif time.monotonic() >= next_rot:
            reopen = True
            if kind in LOGROTATE_OPTIONS:
                logrotate(d, LOGROTATE_OPTIONS[kind])
            if kind == "dated-alone":
                # The application writes on to the renamed file for a moment.
                for _ in range(30):
                    seq += 1
                    f.write(f"{task} {seq:09d} ERROR still to the renamed file\n".encode())
                    out.write(f"+{seq}\n")
                    time.sleep(0.01)
            elif kind.startswith("create-late"):
                # The new file exists; the daemon writes on to the renamed
                # one at its usual rate until its signal arrives.
                reopen_at = time.monotonic() + rnd.uniform(0.0, 1.5)
                reopen = False
            elif kind == "numbered":
                numbered += 1
                f.close()
                path = d / f"app-{numbered:05d}.log"
            elif kind == "shift":
                for i in range(4, 0, -1):
                    if (d / f"app.log.{i}").exists():
                        os.replace(d / f"app.log.{i}", d / f"app.log.{i + 1}")
                os.replace(d / "app.log", d / "app.log.1")
        if reopen:
            if not f.closed:
                f.close()
            f = open(path, "ab", buffering=0)
            reopen_at = None
            next_rot = time.monotonic() + rnd.uniform(*ROTATION_GAP.get(kind, (1.1, 3.0)))
        tick += 0.01
        delay = tick - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    f.close()
    out.write(f"end {seq}\n")
    out.close()


def rss_kb(pid):
    try:
        for ln in open(f"/proc/{pid}/status"):
            if ln.startswith("VmRSS:"):
                return int(ln.split()[1])
    except OSError:
        pass
    return 0


MATCH = re.compile(rb"  \[MATCH\] \[(\w+)\] Key \[ERROR\]: (\w+) (\d{9}) (ERROR .*)\n")
RECORD = re.compile(rb"\[\d\d:\d\d:\d\d\] \[(\w+)\] \(ERROR\) (\w+) (\d{9}) ERROR .*\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("brantle")
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--rate", type=int, default=20000)
    ap.add_argument("--keep")
    ap.add_argument("--wine", action="store_true", help="BRANTLE is brantle.exe, run under Wine")
    a = ap.parse_args()
    wd = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="brantle-soak-"))
    wd.mkdir(parents=True, exist_ok=True)
    tasks = []
    for name, (pattern, kind) in TASKS.items():
        d = wd / name.lower()
        d.mkdir(exist_ok=True)
        first = "app-00000.log" if kind == "numbered" else "app.log"
        (d / first).write_bytes(b"ERROR before start-up, never reported\n")
        tasks.append(f"{name} | {name.lower()}/{pattern} | ERROR\n")
    (wd / "tasks.txt").write_text("".join(tasks))
    out = open(wd / "console.out", "wb")
    cmd = (["wine"] if a.wine else []) + [os.path.abspath(a.brantle)]
    p = subprocess.Popen(cmd, cwd=wd, stdout=out, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while (wd / "console.out").read_bytes().count(b"[NEW]") < len(TASKS):
        if time.monotonic() > deadline:
            sys.exit("soak: the tasks did not take their files up")
        time.sleep(0.1)
    time.sleep(0.5)
    rss0 = rss_kb(p.pid)
    writers = []
    for name, (pattern, kind) in TASKS.items():
        d = wd / name.lower()
        code = (f"import sys; sys.path.insert(0, {str(Path(__file__).parent)!r}); import soak; "
                f"soak.writer({name!r}, soak.Path({str(d)!r}), {kind!r}, {a.rate // len(TASKS)}, "
                f"{a.seconds}, {str(wd / (name + '.ledger'))!r})")
        writers.append(subprocess.Popen([sys.executable, "-c", code]))
    for w in writers:
        w.wait()
    time.sleep(6)  # the last lines: two polls
    rss1 = rss_kb(p.pid)
    p.send_signal(signal.SIGTERM)
    p.wait(10)
    out.close()
    console = (wd / "console.out").read_bytes()
    got = Counter()
    torn = 0
    for ln in console.splitlines(keepends=True):
        if not ln.startswith(b"  [MATCH]"):
            continue
        m = MATCH.fullmatch(ln)
        if not m or m.group(1) != m.group(2):
            torn += 1
            continue
        got[(m.group(1).decode(), int(m.group(3)))] += 1
    rec = Counter()
    alerts = (wd / "alerts.log").read_bytes() if (wd / "alerts.log").exists() else b""
    for ln in alerts.splitlines(keepends=True):
        m = RECORD.fullmatch(ln)
        if not m:
            torn += 1
            continue
        rec[(m.group(1).decode(), int(m.group(3)))] += 1
    ok = True
    total_owed = total_missing = total_doubled = 0
    print(f"{'task':14} {'written':>8} {'owed':>7} {'missing':>8} {'doubled':>8} {'exempt':>7} {'exempt read':>11}")
    for name in TASKS:
        owed, exempt, written = set(), set(), 0
        for ln in open(wd / (name + ".ledger")):
            if ln.startswith("+"):
                owed.add(int(ln[1:]))
            elif ln.startswith("-"):
                exempt.add(int(ln[1:]))
            elif ln.startswith("end"):
                written = int(ln.split()[1])
        owed -= exempt
        mine = {s: c for (t, s), c in got.items() if t == name}
        missing = [s for s in owed if s not in mine]
        doubled = [s for s, c in mine.items() if c > 1]
        stray = [s for s in mine if s not in owed and s not in exempt]
        print(f"{name:14} {written:8} {len(owed):7} {len(missing):8} {len(doubled):8} {len(exempt):7} "
              f"{sum(1 for s in exempt if s in mine):11}")
        if stray:
            print(f"  {len(stray)} reported lines that were never written as keyword lines: {sorted(stray)[:5]}")
            ok = False
        if missing:
            print(f"  first missing: {sorted(missing)[:10]}")
        total_owed += len(owed)
        total_missing += len(missing)
        total_doubled += len(doubled)
    if rec != got:
        print(f"alerts.log disagrees with the console: {sum((rec - got).values())} extra, "
              f"{sum((got - rec).values())} missing")
        ok = False
    print(f"owed {total_owed}, missing {total_missing}, doubled {total_doubled}, torn {torn}; "
          f"RSS {rss0} kB after take-up, {rss1} kB at the end; stderr {len(p.stderr.read())} bytes")
    ok = ok and total_missing == 0 and total_doubled == 0 and torn == 0
    if not a.keep:
        shutil.rmtree(wd, ignore_errors=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
