#!/usr/bin/python3
"""The unfinished line: what a line without a line feed costs while it
grows, and once it is there.

brantle follows logs/app.log (task `Bench | logs/app.log | ERROR`). A line
of --mib MiB without a line feed is appended in --pieces pieces; after each
piece the run waits until brantle has read it (its rchar has grown by the
piece), then leaves it --idle-seconds more, in which every poll finds the
same unfinished line. Last " ERROR giant-end\\n" ends the line and the run
waits for its record. Figures, from /proc (CPU as in bench/run.py):

- per growing poll: CPU seconds and bytes read for one piece (a piece of
  --mib/--pieces MiB, read by the poll or two after it was written);
- per idle poll: CPU seconds and bytes read while the line is unfinished and
  nothing is appended (2 s a poll): a reader that reads the line again
  shows the line's length here;
- peak RSS (VmHWM) of the whole run, beside the RSS right after the notice;
- the record: its length, and that it is the line's first part and the mark.

Run after make build: /usr/bin/python3 bench/long_line.py [--mib 256]
[--pieces 8] [--idle-seconds 6] [--wine]. Part of make bench.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run  # noqa: E402

MIB = 1 << 20
POLL_S = 2.0
HEAD = b"giant-start "
END = b" ERROR giant-end\n"
BOUND = 10 * MIB


def append_piece(path, n, first):
    """Appends n bytes of the line (its start first) in writes of 1 MiB."""
    with open(path, "ab") as f:
        if first:
            f.write(HEAD)
            n -= len(HEAD)
        block = b"." * MIB
        while n > 0:
            f.write(block[:min(n, MIB)])
            n -= MIB


def wait_read(pid, want, limit):
    """Waits until the process has read at least want bytes (rchar)."""
    deadline = time.monotonic() + limit
    while run.read_bytes(pid) < want:
        if time.monotonic() > deadline:
            raise run.BenchError("brantle read %d of %d bytes in %d s" % (run.read_bytes(pid), want, limit))
        time.sleep(0.05)


def measure(args):
    work = args.work_dir
    prog = run.Program(args, work)
    rundir = os.path.join(work, "long-line")
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(os.path.join(rundir, "logs"))
    log = os.path.join(rundir, "logs", "app.log")
    open(log, "wb").close()
    with open(os.path.join(rundir, "tasks.txt"), "wb") as f:
        f.write(b"Bench | logs/app.log | ERROR\n")
    cpu = (lambda p: run.cpu_stat(p)) if prog.wine else (lambda p: run.cpu_sched(p))
    prog.setup()
    proc = prog.start(rundir)
    worker = None
    try:
        run.wait_notice(rundir, proc, 60 if prog.wine else 20)
        worker = prog.worker_pid(proc)
        time.sleep(POLL_S + 0.5)  # a poll after the notice
        rss_start = run.vm_hwm_kib(worker)
        total = int(args.mib * MIB)
        piece = -(-total // args.pieces)
        growing, idle = [], []
        written = 0
        while written < total:
            n = min(piece, total - written)
            c0, r0 = cpu(worker), run.read_bytes(worker)
            append_piece(log, n, written == 0)
            written += n
            wait_read(worker, r0 + n, 600)
            time.sleep(0.3)
            growing.append((cpu(worker) - c0, run.read_bytes(worker) - r0))
            c0, r0 = cpu(worker), run.read_bytes(worker)
            time.sleep(args.idle_seconds)
            polls = args.idle_seconds / POLL_S
            idle.append(((cpu(worker) - c0) / polls, (run.read_bytes(worker) - r0) / polls))
        with open(log, "ab") as f:
            f.write(END)
        alerts = os.path.join(rundir, "alerts.log")
        deadline = time.monotonic() + 600
        while not (os.path.exists(alerts) and open(alerts, "rb").read().endswith(b"\n")):
            if time.monotonic() > deadline:
                raise run.BenchError("no record within 600 s")
            time.sleep(0.1)
        rss_peak = run.vm_hwm_kib(worker)
        rchar = run.read_bytes(worker)
        record = open(alerts, "rb").read()
    finally:
        prog.kill(proc, worker)
        prog.teardown()
    line_len = total + len(END) - 1
    shown = HEAD + b"." * (BOUND - len(HEAD)) + b"... [%d bytes left out]" % (line_len - BOUND)
    ok = record.endswith(b"(ERROR) " + shown + b"\n")
    return {
        "mib": args.mib, "pieces": args.pieces, "wine": prog.wine,
        "growing_poll_cpu_s": statistics.median(g[0] for g in growing),
        "growing_poll_read_bytes": statistics.median(g[1] for g in growing),
        "piece_bytes": piece,
        "idle_poll_cpu_s": statistics.median(i[0] for i in idle),
        "idle_poll_read_bytes": statistics.median(i[1] for i in idle),
        "rss_start_kib": rss_start, "rss_peak_kib": rss_peak,
        "read_bytes_total": rchar, "line_bytes": line_len,
        "record_bytes": len(record), "record_ok": ok,
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mib", type=float, default=256, help="the line's length in MiB (default 256)")
    ap.add_argument("--pieces", type=int, default=8, help="pieces it is appended in (default 8)")
    ap.add_argument("--idle-seconds", type=float, default=6, help="wait after each piece (default 6)")
    ap.add_argument("--wine", action="store_true", help="run wine build-win/brantle.exe")
    ap.add_argument("--binary", help="the program to measure (default build/brantle)")
    ap.add_argument("--work-dir", default=os.path.join(tempfile.gettempdir(), "brantle-bench"))
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args(argv)
    try:
        r = measure(args)
    except run.BenchError as e:
        print("LONG LINE BENCHMARK FAILED: %s" % e)
        return 1
    print("unfinished line of %.0f MiB in %d pieces%s" % (r["mib"], r["pieces"], " (Wine)" if r["wine"] else ""))
    print("  growing poll: %.3f CPU s, %.1f MiB read for a piece of %.1f MiB"
          % (r["growing_poll_cpu_s"], r["growing_poll_read_bytes"] / MIB, r["piece_bytes"] / MIB))
    print("  idle poll:    %.4f CPU s, %.0f bytes read" % (r["idle_poll_cpu_s"], r["idle_poll_read_bytes"]))
    print("  peak RSS:     %.1f MiB (%.1f MiB after the notice)" % (r["rss_peak_kib"] / 1024,
                                                                   r["rss_start_kib"] / 1024))
    print("  read in all:  %.1f MiB for a line of %.1f MiB" % (r["read_bytes_total"] / MIB, r["line_bytes"] / MIB))
    print("  record:       %d bytes, %s" % (r["record_bytes"], "its first part and the mark" if r["record_ok"]
                                             else "NOT the line's first part and the mark"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(r, f, indent=2)
    return 0 if r["record_ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
