#!/usr/bin/python3
"""The brantle benchmark: scan cost beside grep, ripgrep and a tail -F
follower, idle cost beside a minimal C poll loop, peak memory. See
bench/README.md.

Every figure is CPU time (user + system) from /proc or from wait4, never wall
time, so a busy neighbour on the machine slows the run without bending the
ratios much. Each scan's records are checked against an independent count of
the matching rule (bench/expect.py); any difference fails the run.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import corpus  # noqa: E402
import expect  # noqa: E402

TASK_NAME = "Bench"
CLK_TCK = os.sysconf("SC_CLK_TCK")
MIB = 1 << 20

# brantle / grep and brantle / ripgrep, per corpus; None: no target.
SCAN_TARGETS = {"ascii": (0.35, None), "mixed": (0.35, None), "long": (0.35, None), "dense": (1.0, None),
                "kw100": (1.0, 1.5), "kw10k": (1.0, None), "longkw": (2.0, None), "nonascii": (1.0, 1.5)}
# brantle on an encoded corpus over brantle on the same text in UTF-8 (its
# twin, scanned in the same run); grep and rg get no target there.
ENCODED_TARGET = 2.0
# Kinds searched for the usual four keywords in lines of at most 1 MiB:
# their peak RSS is held to 3 MiB plus the longest line.
RSS_LIMITED_KINDS = corpus.CLASSIC_KINDS + tuple(corpus.ENCODED_KINDS)
# grep's locale per corpus: C.UTF-8 where the keywords are not ASCII, so
# that grep folds their letter case too.
GREP_LOCALE = {"nonascii": "C.UTF-8"}
IDLE_TARGET = 1.25
RSS_BASE_KIB = 3 * 1024  # 3 MiB plus one copy of the longest line

IDLE_FILES, IDLE_MATCHES = 10000, 1000


class BenchError(Exception):
    pass


# The CPUs the measured programs run on (None: wherever the system puts them).
# The two CPUs of a shared virtual machine can differ in speed by a third at
# times; keeping every measured program on the same one keeps the ratios fair.
MEASURED_CPUS = None


def _pin():
    if MEASURED_CPUS is not None:
        os.sched_setaffinity(0, MEASURED_CPUS)


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- /proc probes

def cpu_stat(pid):
    """User + system seconds of a whole process (all its threads, dead ones included)."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        rest = f.read().rsplit(b")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / CLK_TCK


def cpu_sched(pid):
    """Nanosecond-precise CPU seconds of the live threads of a process."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith("VmHWM:"):
                return int(row.split()[1])
    return 0


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except FileNotFoundError:
        return False


def proc_environ(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def proc_cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def find_pids(predicate):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and predicate(int(name)):
            found.append(int(name))
    return found


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------- the program

class Program:
    """How to start brantle, natively or as a Windows program under Wine."""

    def __init__(self, args, work):
        self.wine = args.wine
        self.env = dict(os.environ, LANG="C")
        self.env.pop("LC_ALL", None)
        if self.wine:
            exe = args.binary or os.path.join(ROOT, "build-win", "brantle.exe")
            if not os.path.exists(exe):
                raise BenchError("%s does not exist: run make build-win" % exe)
            self.cmd = ["wine", exe]
            self.prefix = os.path.join(work, "wineprefix")
            self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        else:
            exe = args.binary or os.path.join(ROOT, "build", "brantle")
            if not os.access(exe, os.X_OK):
                raise BenchError("%s does not exist: run make build" % exe)
            self.cmd = [exe]
        self.exe = exe
        # A copy, so that a rebuild during the run does not pull the program away.
        os.makedirs(work, exist_ok=True)
        copy = os.path.join(work, os.path.basename(exe))
        shutil.copy2(exe, copy)
        self.cmd[-1] = copy

    def setup(self):
        if not self.wine:
            return
        os.makedirs(self.prefix, exist_ok=True)
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=self.env)
        subprocess.Popen(["wineserver", "-p"], **quiet, preexec_fn=_pin).wait()
        log("wine: preparing the prefix %s" % self.prefix)
        subprocess.run(["wine", "wineboot", "-i"], **quiet, timeout=300)

    def teardown(self):
        if self.wine:
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _ours(self, pid):
        return ("WINEPREFIX=" + self.prefix).encode() in proc_environ(pid)

    def worker_pid(self, proc):
        """The process that does the work: the program itself, or under Wine
        the process whose command line names brantle.exe."""
        if not self.wine:
            return proc.pid
        pids = find_pids(lambda p: b"brantle.exe" in proc_cmdline(p) and self._ours(p) and alive(p))
        # The launcher may become the Windows process itself or start it.
        return max(pids) if pids else None

    def wineserver_pid(self):
        if not self.wine:
            return None
        pids = find_pids(lambda p: os.path.basename(proc_cmdline(p).split(b"\0")[0]).startswith(b"wineserver")
                         and self._ours(p))
        return pids[0] if pids else None

    def start(self, cwd):
        out = open(os.path.join(cwd, "console.out"), "wb")
        err = open(os.path.join(cwd, "console.err"), "wb")
        try:
            return subprocess.Popen(self.cmd, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL, preexec_fn=_pin,
                                    stdout=out, stderr=err)
        finally:
            out.close()
            err.close()

    def kill(self, proc, worker):
        stop(proc)
        if self.wine and worker and alive(worker):
            os.kill(worker, signal.SIGKILL)


def wait_notice(cwd, proc, timeout):
    """Waits for the new-file notice on the console; returns its end offset."""
    path = os.path.join(cwd, "console.out")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            data = f.read()
        at = data.find(b"[NEW]")
        if at >= 0 and data.find(b"\n", at) >= 0:
            return data.find(b"\n", at) + 1
        if proc.poll() is not None:
            raise BenchError("brantle ended with status %s before its notice; console: %r"
                             % (proc.returncode, data[-500:]))
        time.sleep(0.05)
    raise BenchError("no new-file notice within %d s" % timeout)


class LineCounter:
    """Counts the line feeds of a growing file without reading it twice."""

    def __init__(self, path):
        self.path, self.f, self.lines = path, None, 0

    def poll(self):
        if self.f is None:
            try:
                self.f = open(self.path, "rb")
            except FileNotFoundError:
                return self.lines
        while True:
            data = self.f.read(4 << 20)
            if not data:
                return self.lines
            self.lines += data.count(b"\n")

    def close(self):
        if self.f:
            self.f.close()


def append_file(src, dst):
    """Appends src to dst in one kernel copy, while the watcher follows dst."""
    size = os.path.getsize(src)
    with open(src, "rb") as s, open(dst, "r+b") as d:
        d.seek(0, os.SEEK_END)
        done = 0
        while done < size:
            n = os.copy_file_range(s.fileno(), d.fileno(), size - done)
            if n <= 0:
                raise BenchError("copy to %s stopped at %d of %d bytes" % (dst, done, size))
            done += n


def read_bytes(pid):
    """Bytes the process has read so far (rchar of /proc/PID/io)."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for row in f:
                if row.startswith("rchar:"):
                    return int(row.split()[1])
    except OSError:
        pass
    return 0


# Reading counts as progress in steps of this many bytes: a follower that
# has read everything may still read a few bytes at each poll (brantle
# reads some tens of bytes every 2 s while it waits), which is not reading
# on; a reader that gave up on the appended bytes would otherwise be waited
# for until the hour's limit.
READ_PROGRESS = 64 << 10


def wait_output(counter, want, cpu, stall, settle=0.5, limit=3600, reads=None):
    """Waits until `counter` holds `want` lines and the CPU figure of the
    reader stops moving. Only new lines (and, with `reads`, another
    READ_PROGRESS bytes read) count as progress: a reader that burns CPU
    or idles without producing a line or reading on for `stall` seconds is
    given up.
    Returns (lines, cpu seconds, seconds until the last line, state), state
    being "done", "stalled" or "busy" (lines complete, CPU never settled)."""
    start = time.monotonic()
    lines, used = counter.poll(), cpu()
    read = reads() if reads else 0
    line_at = cpu_at = start
    done_at = None
    while True:
        time.sleep(0.05)
        now = time.monotonic()
        n, c = counter.poll(), cpu()
        if n != lines:
            line_at = now
            if n >= want and done_at is None:
                done_at = now - start
        if reads and reads() - read >= READ_PROGRESS:
            read = reads()
            line_at = now
        if c != used:
            cpu_at = now
        lines, used = n, c
        if lines >= want and now - max(line_at, cpu_at) >= settle:
            return lines, used, done_at, "done"
        if now - line_at >= stall or now - start > limit:
            return lines, used, done_at, "busy" if lines >= want else "stalled"


# ---------------------------------------------------------------- the scans

def quiesce():
    """Lets the previous step's writeback finish before the next measurement,
    so that no measured program shares the machine with flushing 512 MiB."""
    os.sync()
    time.sleep(0.3)


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def scan_brantle(prog, rundir, corpus_path, expected, stall, keywords, perf_out=None):
    cwd = fresh_dir(rundir)
    os.makedirs(os.path.join(cwd, "logs"))
    open(os.path.join(cwd, "logs", "app.log"), "wb").close()
    task = ("%s | logs/app.log | %s" % (TASK_NAME, ",".join(keywords))).encode()
    if len(task) > corpus.TASK_LINE_LIMIT:
        raise BenchError("the task line of %d bytes is over the task file's limit" % len(task))
    with open(os.path.join(cwd, "tasks.txt"), "wb") as f:
        f.write(task + b"\n")
    proc = prog.start(cwd)
    worker = perf = None
    try:
        notice_end = wait_notice(cwd, proc, 40 if prog.wine else 15)
        worker = prog.worker_pid(proc)
        if worker is None:
            raise BenchError("no process with brantle.exe in its command line")
        server = prog.wineserver_pid()
        server0 = cpu_stat(server) if server else 0.0
        if perf_out:
            perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-g",
                                     "-p", str(worker), "-o", perf_out],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            time.sleep(1)
        # Native: nanosecond CPU times of its threads (they live as long as
        # the process); under Wine: /proc/PID/stat, which keeps dead threads.
        cpu = cpu_stat if prog.wine else cpu_sched
        cpu0 = cpu(worker)
        t0 = time.monotonic()
        append_file(corpus_path, os.path.join(cwd, "logs", "app.log"))
        counter = LineCounter(os.path.join(cwd, "alerts.log"))
        lines, cpu1, done, state = wait_output(counter, expected["count"], lambda: cpu(worker), stall,
                                               reads=lambda: read_bytes(worker))
        counter.close()
        if state != "done":
            a = cpu(worker)
            time.sleep(1)
            busy = cpu(worker) - a > 0.5
            if busy or state == "busy":
                raise BenchError("brantle %s: %d of %d records, %.1f CPU s since the append" % (
                    "keeps using CPU without writing records (a loop?)" if state == "stalled"
                    else "keeps using CPU after its last record", lines, expected["count"], a - cpu0))
            # Idle with records missing: check_records tells what differs.
        wall = time.monotonic() - t0
        result = {"cpu": cpu1 - cpu0, "rss_kib": vm_hwm_kib(worker), "records": lines,
                  "seconds_to_last_record": done, "wall": wall}
        if server:
            result["wineserver_cpu"] = cpu_stat(server) - server0
        if proc.poll() is not None:
            raise BenchError("brantle ended with status %s during the scan" % proc.returncode)
    finally:
        if perf and perf.poll() is None:
            perf.send_signal(signal.SIGINT)
            perf.wait(30)
        prog.kill(proc, worker)
    check_records(cwd, expected, notice_end)
    os.unlink(os.path.join(cwd, "logs", "app.log"))
    return result


_RECORD_HEAD = re.compile(rb"\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] ")


def check_records(cwd, expected, notice_end):
    """The records must be the expected ones, in order; the console must hold
    one match line per record after the notice."""
    path = os.path.join(cwd, "alerts.log")
    count, bad = 0, 0
    digest = expect.hashlib.sha256()
    head = ("[%s] " % TASK_NAME).encode()
    if os.path.exists(path):
        with open(path, "rb") as f:
            data = f.read()
        records = data.split(b"\n")
        if records[-1]:
            raise BenchError("alerts.log does not end with a line feed")
        records.pop()
        for rec in records:
            if not _RECORD_HEAD.match(rec) or rec[11:11 + len(head)] != head:
                bad += 1
                continue
            digest.update(rec[11 + len(head):] + b"\n")
        count = len(records)
    if count != expected["count"]:
        raise BenchError("alerts.log holds %d records, the independent count is %d"
                         % (count, expected["count"]))
    if bad:
        raise BenchError("%d records of alerts.log are not of the form [HH:MM:SS] [task] (kw) line" % bad)
    if digest.hexdigest() != expected["digest"]:
        raise BenchError("alerts.log holds %d records as expected, but their keywords or lines "
                         "differ from the independent count's" % count)
    with open(os.path.join(cwd, "console.out"), "rb") as f:
        console = f.read()[notice_end:]
    if console.count(b"\n") != expected["count"]:
        raise BenchError("the console holds %d lines after the notice, expected %d match lines"
                         % (console.count(b"\n"), expected["count"]))


def pattern_file(meta):
    """The kind's keywords, one a line, for grep -f and rg -f."""
    return meta["path"][:-len(".log")] + ".keywords"


def grep_cmd(meta, extra=()):
    # -a: in C.UTF-8 a line with invalid UTF-8 would make grep call the file
    # binary and stop printing lines.
    return ["grep", *extra, "-a", "-F", "-i", "-f", pattern_file(meta)]


def rg_cmd(meta, extra=()):
    return ["rg", "--no-config", *extra, "-F", "-i", "-f", pattern_file(meta)]


C_ENV = dict(os.environ, LC_ALL="C")


def grep_env(kind):
    return dict(os.environ, LC_ALL=GREP_LOCALE.get(kind, "C"))


def scan_grep(rundir, corpus_path, measure_exe, cmd, env, name="grep"):
    """CPU, peak RSS and printed lines of one reference run (grep or rg)."""
    cwd = fresh_dir(rundir)
    out_path = os.path.join(cwd, name + ".out")
    stat_path = os.path.join(cwd, name + ".rusage")
    with open(out_path, "wb") as out:
        subprocess.run([measure_exe, stat_path] + cmd + [corpus_path], stdout=out, preexec_fn=_pin,
                       stdin=subprocess.DEVNULL, env=env, check=True)
    with open(stat_path) as f:
        status, user_us, sys_us, rss_kib = map(int, f.read().split())
    if status not in (0, 1):
        raise BenchError("%s failed with status %d" % (name, status))
    with open(out_path, "rb") as f:
        lines = sum(block.count(b"\n") for block in iter(lambda: f.read(4 << 20), b""))
    os.unlink(out_path)
    return {"cpu": (user_us + sys_us) / 1e6, "rss_kib": rss_kib, "records": lines}


def scan_read_floor(rundir, corpus_path, measure_exe, floor_exe, records=None, lines=None):
    """The read floor; with records and lines, the floor of reading and
    reporting that many lines (see read_floor.c). Returns its CPU and the
    number of lines it saw."""
    cwd = fresh_dir(rundir)
    stat_path = os.path.join(cwd, "floor.rusage")
    extra = [str(records), str(lines)] if records else []
    out = subprocess.run([measure_exe, stat_path, floor_exe, corpus_path] + extra, stdout=subprocess.PIPE,
                         preexec_fn=_pin, stdin=subprocess.DEVNULL, check=True, cwd=cwd).stdout
    with open(stat_path) as f:
        status, user_us, sys_us, _ = map(int, f.read().split())
    if status != 0:
        raise BenchError("read_floor failed with status %d" % status)
    if records:
        with open(os.path.join(cwd, "alerts.log"), "rb") as f:
            written = sum(block.count(b"\n") for block in iter(lambda: f.read(4 << 20), b""))
        if written != records:
            raise BenchError("the record floor wrote %d records, %d expected" % (written, records))
    return {"cpu": (user_us + sys_us) / 1e6, "lines": int(out.split()[0])}


def _has_inotify(pid):
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            if "inotify" in os.readlink("/proc/%d/fd/%s" % (pid, fd)):
                return True
    except OSError:
        pass
    return False


def scan_follower(rundir, meta, want, stall):
    corpus_path = meta["path"]
    cwd = fresh_dir(rundir)
    os.makedirs(os.path.join(cwd, "logs"))
    log_path = os.path.join(cwd, "logs", "app.log")
    open(log_path, "wb").close()
    out = open(os.path.join(cwd, "follower.out"), "wb")
    tail = subprocess.Popen(["tail", "-n0", "-F", "logs/app.log"], cwd=cwd, env=C_ENV, preexec_fn=_pin,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    grep = subprocess.Popen(grep_cmd(meta, ["--line-buffered"]), cwd=cwd, env=C_ENV, stdin=tail.stdout, preexec_fn=_pin,
                            stdout=out)
    tail.stdout.close()
    out.close()
    try:
        deadline = time.monotonic() + 10
        while not _has_inotify(tail.pid):
            if time.monotonic() > deadline:
                raise BenchError("tail -F did not start following")
            time.sleep(0.02)
        time.sleep(0.3)
        both = lambda: cpu_stat(tail.pid) + cpu_stat(grep.pid)  # noqa: E731
        cpu0 = both()
        append_file(corpus_path, log_path)
        counter = LineCounter(os.path.join(cwd, "follower.out"))
        lines, cpu1, done, _ = wait_output(counter, want, both, stall)
        counter.close()
        rss = max(vm_hwm_kib(tail.pid), vm_hwm_kib(grep.pid))
    finally:
        stop(tail)
        grep.wait(10)
    os.unlink(log_path)
    return {"cpu": cpu1 - cpu0, "rss_kib": rss, "records": lines, "seconds_to_last_record": done}


# ---------------------------------------------------------------- the corpora

def corpus_sizes(size_mb, overrides=()):
    """MiB per kind; for an encoded kind, MiB of its UTF-8 text (the UTF-16
    file is about twice as large)."""
    half = max(size_mb / 2, 1)
    sizes = {"ascii": size_mb, "dense": size_mb, "mixed": half, "long": max(half, 4),
             "kw100": half, "kw10k": max(size_mb / 32, 1), "longkw": max(size_mb / 16, 1),
             "nonascii": max(size_mb / 4, 1), "utf16": size_mb}
    sizes.update(overrides)
    return sizes


def corpus_files(kind, mib, directory):
    """The kind's tag, corpus path and metadata path; writes its keywords
    beside them, one a line, for grep -f and rg -f."""
    tag = "%s-%gm" % (kind, mib)
    path = os.path.join(directory, tag + ".log")
    with open(os.path.join(directory, tag + ".keywords"), "w", encoding="utf-8") as f:
        f.write("".join(k + "\n" for k in corpus.keywords(kind)))
    return tag, path, os.path.join(directory, tag + ".json")


def cached_meta(path, meta_path, want):
    """The metadata kept beside the corpus at path when it was made by what
    want says and the file is unchanged since; else None."""
    if not (os.path.exists(path) and os.path.exists(meta_path)):
        return None
    with open(meta_path) as f:
        meta = json.load(f)
    st = os.stat(path)
    if any(meta.get(k) != v for k, v in want.items()) or meta.get("size") != st.st_size \
            or meta.get("mtime_ns") != st.st_mtime_ns:
        return None
    return meta


def prepare_corpus(kind, mib, directory):
    """Generates the corpus when missing and counts what it should give."""
    if kind in corpus.ENCODED_KINDS:
        return prepare_encoded(kind, mib, directory)
    tag, path, meta_path = corpus_files(kind, mib, directory)
    keywords = corpus.keywords(kind)
    want = {"generator": corpus.VERSIONS[kind], "counter": expect.COUNTER_VERSION}
    meta = cached_meta(path, meta_path, want)
    if meta is None:
        t = time.monotonic()
        corpus.generate(kind, path, int(mib * MIB))
        log("generated %s (%g MiB) in %.1f s" % (tag, mib, time.monotonic() - t))
        t = time.monotonic()
        meta = dict(want, **expect.scan(path, [k.encode() for k in keywords]))
        log("  independent count: %d records (%.1f s)" % (meta["count"], time.monotonic() - t))
        meta["path"] = path
        out = subprocess.run(grep_cmd(meta, ["-c"]) + [path], env=grep_env(kind), stdout=subprocess.PIPE, check=False)
        meta["grep_count"] = int(out.stdout)
        st = os.stat(path)
        meta.update(size=st.st_size, mtime_ns=st.st_mtime_ns)
        with open(meta_path, "w") as f:
            json.dump(meta, f)
    meta["path"] = path
    return meta


def prepare_encoded(kind, mib, directory):
    """An encoded corpus: its UTF-8 twin (the kind it is made from, of the
    same text size) prepared as usual, then written again in UTF-16LE.
    The records are UTF-8, so the expected count and digest are the twin's,
    and so is grep's count (grep reads the twin). `meta["twin"]` is the
    twin's path; `meta["size"]` the UTF-16 file's."""
    twin = prepare_corpus(corpus.ENCODED_KINDS[kind], mib, directory)
    tag, path, meta_path = corpus_files(kind, mib, directory)
    want = {"generator": corpus.VERSIONS[kind], "counter": expect.COUNTER_VERSION,
            "twin": twin["path"], "twin_size": twin["size"], "twin_mtime_ns": twin["mtime_ns"]}
    meta = cached_meta(path, meta_path, want)
    if meta is None:
        t = time.monotonic()
        corpus.encode_utf16(twin["path"], path)
        log("wrote %s (the text of %s in UTF-16LE) in %.1f s"
            % (tag, os.path.basename(twin["path"]), time.monotonic() - t))
        st = os.stat(path)
        # The twin is ASCII: every character is two bytes in UTF-16.
        meta = dict(want, count=twin["count"], digest=twin["digest"], by_keyword=twin["by_keyword"],
                    grep_count=twin["grep_count"], longest_line=2 * twin["longest_line"],
                    size=st.st_size, mtime_ns=st.st_mtime_ns)
        with open(meta_path, "w") as f:
            json.dump(meta, f)
    meta["path"] = path
    meta["text_size"] = twin["size"]
    return meta


# ---------------------------------------------------------------- idle

def build_helper(work, name):
    src = os.path.join(HERE, name + ".c")
    exe = os.path.join(work, name)
    subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
    return exe


def prepare_idle_dir(work):
    """A directory of 10,000 files of which 1,000 match logs/app*.log."""
    logs = os.path.join(work, "idle", "logs")
    if os.path.isdir(logs) and len(os.listdir(logs)) == IDLE_FILES:
        return os.path.dirname(logs)
    fresh_dir(logs)
    base = time.time() - 86400
    for i in range(IDLE_FILES):
        if i < IDLE_MATCHES:
            name = "app%04d.log" % i
        elif i % 2:
            name = "app%04d.log.gz" % i  # near miss: same start, other end
        else:
            name = "svc%04d.log" % i
        p = os.path.join(logs, name)
        open(p, "wb").close()
        os.utime(p, (base + i, base + i))
    return os.path.dirname(logs)


def idle_run(prog, floor_exe, idle_dir, seconds):
    for name in ("alerts.log", "history.dat", "console.out", "console.err"):
        try:
            os.unlink(os.path.join(idle_dir, name))
        except FileNotFoundError:
            pass
    with open(os.path.join(idle_dir, "tasks.txt"), "w") as f:
        f.write("Idle | logs/app*.log | %s\n" % ",".join(corpus.KEYWORDS))
    proc = prog.start(idle_dir)
    floor = subprocess.Popen([floor_exe, "logs", "app*.log", "2"], cwd=idle_dir, preexec_fn=_pin,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    worker = None
    try:
        wait_notice(idle_dir, proc, 40 if prog.wine else 15)
        first = floor.stdout.readline()
        if not first.startswith(b"newest: app"):
            raise BenchError("the idle floor found no match: %r" % first)
        worker = prog.worker_pid(proc)
        server = prog.wineserver_pid()
        time.sleep(2.5)  # past start-up and the first polls
        probe = cpu_stat if prog.wine else cpu_sched
        b0, f0 = probe(worker), cpu_sched(floor.pid)
        s0 = cpu_stat(server) if server else 0.0
        time.sleep(seconds)
        b1, f1 = probe(worker), cpu_sched(floor.pid)
        result = {"brantle": (b1 - b0) * 60 / seconds, "floor": (f1 - f0) * 60 / seconds,
                  "rss_kib": vm_hwm_kib(worker)}
        if server:
            result["wineserver"] = (cpu_stat(server) - s0) * 60 / seconds
        if proc.poll() is not None:
            raise BenchError("brantle ended during the idle run")
    finally:
        prog.kill(proc, worker)
        stop(floor)
    return result


# ---------------------------------------------------------------- report

def ratio(a, b):
    return a / b if b else float("inf")


def verdict(value, target):
    if target is None:
        return ""
    return "ok" if value <= target else "MISSED"


def report(args, prog, metas, scans, idles):
    """scans: {kind: {program: [run results]}}; a program that was measured
    fewer times than the runs asked for is marked with *."""
    med = lambda xs: statistics.median(xs) if xs else None  # noqa: E731
    result = {"binary": prog.exe, "wine": prog.wine, "runs": args.runs, "idle_runs": args.idle_runs,
              "scan": {}, "idle": None,
              "targets_met": True}
    print()
    print("brantle benchmark: %s%s, medians of %d scan runs and %d idle runs" % (
        "wine " if prog.wine else "", os.path.relpath(prog.exe, ROOT), args.runs, args.idle_runs))
    print("scan: CPU seconds (user + system) spent on the appended corpus; floor: 4 KiB reads and "
          "finding every line feed, nothing else; +rec: the floor with as many lines reported as "
          "brantle reports (a console line, then open, write, close of alerts.log), no keyword search; "
          "f/grep: that floor over grep, the least ratio any program bound to that reading and "
          "reporting reaches; rg: ripgrep; * fewer runs (a first run over %g CPU s "
          "is not repeated)" % args.once_after)
    cols = "%-8s %5s %5s %7s %8s %7s %7s %8s %6s %6s %6s %6s %-14s %6s %-14s %6s  %s"
    print(cols % ("corpus", "MiB", "kw", "records", "brantle", "grep", "rg", "follower", "floor", "+rec",
                  "f/grep", "b/grep", "(target)", "b/rg", "(target)", "b/foll",
                  "peak RSS KiB: brantle (limit) / grep / rg / follower"))
    notes, encoded = [], []
    for kind, progs in scans.items():
        meta = metas[kind]
        fig = {}
        for name in ("brantle", "brantle_utf8", "grep", "rg", "follower", "floor", "floor_utf8", "recfloor"):
            runs = progs.get(name, [])
            fig[name] = med([r["cpu"] for r in runs])
        def show(name, width=3):
            v = fig[name]
            if v is None:
                return "-"
            return ("%.*f" % (width, v)) + ("*" if len(progs[name]) < args.runs else "")
        b = fig["brantle"]
        rss = {n: max((r["rss_kib"] for r in progs.get(n, []) if "rss_kib" in r), default=0)
               for n in ("brantle", "grep", "rg", "follower")}
        rss_limit = RSS_BASE_KIB + (meta["longest_line"] + 1023) // 1024
        t_grep, t_rg = (None, None) if prog.wine else SCAN_TARGETS.get(kind, (None, None))
        r_grep, r_rg = ratio(b, fig["grep"]), ratio(b, fig["rg"]) if fig["rg"] is not None else None
        r_fo = ratio(b, fig["follower"]) if fig["follower"] is not None else None
        v_grep, v_rg = verdict(r_grep, t_grep), verdict(r_rg, t_rg) if r_rg is not None else ""
        # The memory limit holds for the four usual keywords; with thousands
        # of keywords the keyword set itself is more (no limit set).
        rv = "" if prog.wine or kind not in RSS_LIMITED_KINDS else verdict(rss["brantle"], rss_limit)
        result["targets_met"] &= "MISSED" not in (v_grep, v_rg, rv)
        print(cols % (kind, "%.0f" % (meta["size"] / MIB), len(corpus.keywords(kind)), meta["count"],
                      show("brantle"), show("grep"), show("rg"), show("follower"), show("floor"),
                      show("recfloor"), "%.2f" % ratio(fig["recfloor"], fig["grep"]), "%.2f" % r_grep, "(<= %.2f) %s" % (t_grep, v_grep) if t_grep is not None else "",
                      "%.2f" % r_rg if r_rg is not None else "-",
                      "(<= %.2f) %s" % (t_rg, v_rg) if t_rg is not None else "",
                      "%.2f" % r_fo if r_fo is not None else "-",
                      "%d (%s)%s / %d / %d / %s" % (rss["brantle"], rss_limit if rv else "-", " " + rv if rv else "",
                                                    rss["grep"], rss["rg"], rss["follower"] or "-")))
        entry = {"mib": meta["size"] / MIB, "keywords": len(corpus.keywords(kind)),
                 "records": meta["count"], "grep_records": meta["grep_count"],
                 "rg_records": meta.get("rg_count"),
                 "brantle_cpu": b, "grep_cpu": fig["grep"], "rg_cpu": fig["rg"],
                 "follower_cpu": fig["follower"], "read_floor_cpu": fig["floor"],
                 "record_floor_cpu": fig["recfloor"], "record_floor_over_grep": ratio(fig["recfloor"], fig["grep"]),
                 "brantle_over_grep": r_grep, "brantle_over_rg": r_rg, "brantle_over_follower": r_fo,
                 "target": t_grep, "rg_target": t_rg,
                 "brantle_rss_kib": rss["brantle"], "rss_limit_kib": rss_limit,
                 "grep_rss_kib": rss["grep"], "rg_rss_kib": rss["rg"], "follower_rss_kib": rss["follower"],
                 "grep_startup_cpu": meta.get("grep_startup"), "rg_startup_cpu": meta.get("rg_startup")}
        for name in ("brantle", "grep", "rg", "follower"):
            entry[name + "_cpu_runs"] = [r["cpu"] for r in progs.get(name, [])]
        if prog.wine:
            entry["wineserver_cpu"] = med([r.get("wineserver_cpu", 0) for r in progs["brantle"]])
        if kind in corpus.ENCODED_KINDS:
            # The figure of an encoded kind: brantle on it over brantle on the
            # same text in UTF-8. The two are scanned one right after the
            # other in each run, so the median of the runs' own ratios is
            # taken: a slow spell of the machine that covers a pair (the
            # virtual CPUs slow down for minutes at a time) slows both.
            u = fig["brantle_utf8"]
            t_enc = None if prog.wine else ENCODED_TARGET
            paired = lambda a, c: med([ratio(x["cpu"], y["cpu"])  # noqa: E731
                                       for x, y in zip(progs.get(a, []), progs.get(c, []))])
            r_enc = paired("brantle", "brantle_utf8")
            v_enc = verdict(r_enc, t_enc)
            result["targets_met"] &= v_enc != "MISSED"
            # The same ratio of the read floor: what reading twice the bytes
            # costs any reader; above the target, the target is out of reach.
            r_floor = paired("floor", "floor_utf8")
            entry.update(text_mib=meta["text_size"] / MIB, brantle_utf8_cpu=u,
                         brantle_utf8_cpu_runs=[r["cpu"] for r in progs.get("brantle_utf8", [])],
                         brantle_utf8_rss_kib=max((r["rss_kib"] for r in progs.get("brantle_utf8", [])), default=0),
                         encoded_over_utf8=r_enc, encoded_target=t_enc, grep_reads="utf-8 twin",
                         read_floor_utf8_cpu=fig["floor_utf8"], read_floor_encoded_over_utf8=r_floor)
            encoded.append("%s/utf8 brantle CPU ratio: %.2f%s   (median of the runs' ratios; medians: brantle on the "
                           "UTF-16LE file, %.0f MiB, %s s, on the same text in UTF-8, %.0f MiB, %s s; the read "
                           "floor's ratio %.2f, %s s and %s s; grep read the UTF-8 text, rg the UTF-16 file)"
                           % (kind, r_enc, " (target <= %.2f) %s" % (t_enc, v_enc) if t_enc is not None else "",
                              meta["size"] / MIB, show("brantle"), meta["text_size"] / MIB, show("brantle_utf8"),
                              r_floor, show("floor"), show("floor_utf8")))
        result["scan"][kind] = entry
        for name in ("grep", "rg"):
            counted = meta["grep_count"] if name == "grep" else meta.get("rg_count")
            if counted is not None and counted != meta["count"]:
                notes.append("  %s: %s's rule (%s) finds %d lines, the program's rule %d" % (
                    kind, name, "%s locale" % GREP_LOCALE.get(kind, "C") if name == "grep" else "its own case folding",
                    counted, meta["count"]))
            up = meta.get(name + "_startup")
            if up is not None and fig[name] and up > 0.1 * fig[name]:
                notes.append("  %s: %s spends %.3f s before reading (the same keywords on an empty file), "
                             "%.0f %% of its figure" % (kind, name, up, 100 * up / fig[name]))
    for line in encoded:
        print(line)
    if prog.wine and scans:
        print("wineserver CPU seconds during the scans (not in the brantle column): " + ", ".join(
            "%s %.3f" % (k, e["wineserver_cpu"]) for k, e in result["scan"].items()))
    for n in notes:
        print(n)
    if idles:
        b = med([r["brantle"] for r in idles])
        fl = med([r["floor"] for r in idles])
        target = None if prog.wine else IDLE_TARGET
        r = ratio(b, fl)
        v = verdict(r, target)
        result["targets_met"] &= v != "MISSED"
        print("idle: %d of %d files match; CPU seconds per minute of polling" % (IDLE_MATCHES, IDLE_FILES))
        print("  brantle %.4f  floor %.4f  brantle/floor %.2f %s   (runs: brantle %s, floor %s)" % (
            b, fl, r, "(<= %.2f) %s" % (target, v) if target else "",
            " ".join("%.4f" % x["brantle"] for x in idles), " ".join("%.4f" % x["floor"] for x in idles)))
        result["idle"] = {"brantle_cpu_per_min": b, "floor_cpu_per_min": fl, "ratio": r,
                          "target": target, "seconds": args.idle_seconds,
                          "brantle_rss_kib": max(x["rss_kib"] for x in idles)}
        if prog.wine:
            ws = med([x.get("wineserver", 0) for x in idles])
            result["idle"]["wineserver_cpu_per_min"] = ws
            print("  wineserver %.4f CPU s per minute beside it" % ws)
    if prog.wine:
        result["targets_met"] = None
    return result


def profile(prog, kinds, metas, runs_dir, stall):
    """One scan per corpus under perf; prints where brantle spends its time."""
    for k in kinds:
        data = os.path.join(runs_dir, "perf-%s.data" % k)
        r = scan_brantle(prog, os.path.join(runs_dir, "brantle-" + k), metas[k]["path"], metas[k],
                         stall, corpus.keywords(k), perf_out=data)
        def perf_report(sort):
            out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "-g", "none",
                                  "--sort", sort, "-F", "overhead," + sort, "--percent-limit", "1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            rows = [row.rstrip()[:150] for row in out.splitlines() if row.strip() and not row.startswith("#")]
            return sorted(rows, key=lambda row: -float(row.split("%")[0]))
        print("\nprofile of the %s scan (%.3f CPU s under perf, %s)" % (k, r["cpu"], data))
        print("by object: " + ", ".join(" ".join(row.split()) for row in perf_report("dso")))
        print("\n".join(perf_report("dso,sym")[:20]))


# ---------------------------------------------------------------- main

def startup_figures(meta, kind, measure_exe, rundir):
    """CPU that grep and rg spend on the kind's keywords before reading (a
    run on an empty file): with 10,000 keywords it is a part of their figure
    that brantle pays once at start-up, outside the measurement."""
    empty = rundir + ".log"
    open(empty, "wb").close()
    meta["grep_startup"] = scan_grep(rundir, empty, measure_exe, grep_cmd(meta), grep_env(kind))["cpu"]
    meta["rg_startup"] = scan_grep(rundir, empty, measure_exe, rg_cmd(meta), None, "rg")["cpu"]


def scan_kind(prog, k, m, got, run, args, runs_dir, measure_exe, read_floor_exe):
    """One run of every program on corpus k; `got` collects {program: [results]}.
    A program whose first run took more than --once-after CPU seconds is not
    run again (rg on 10,000 keywords, a slow build).

    On an encoded corpus (UTF-16) brantle also scans the same text in UTF-8
    (`brantle_utf8`), right before or after, the order changing from run to
    run; grep reads that UTF-8 text (it cannot read UTF-16), rg and the
    floors the UTF-16 file (rg decodes it by its byte-order mark), and the
    read floor the UTF-8 text too (`floor_utf8`); there is no follower (its
    grep cannot read UTF-16 either)."""
    def due(name):
        first = got.get(name)
        return not first or first[0]["cpu"] <= args.once_after

    def keep(name, r):
        got.setdefault(name, []).append(r)

    twin = m.get("twin")
    line = []
    if due("brantle"):
        order = [("brantle", m["path"]), ("brantle_utf8", twin)] if twin else [("brantle", m["path"])]
        if run % 2:
            order.reverse()
        for name, path in order:
            quiesce()
            rundir = os.path.join(runs_dir, name.replace("_", "-") + "-" + k)
            try:
                b = scan_brantle(prog, rundir, path, m, args.stall, corpus.keywords(k))
            except BenchError as e:
                if twin is None:
                    raise
                alerts = os.path.join(rundir, "alerts.log")
                none = name == "brantle" and (not os.path.exists(alerts) or os.path.getsize(alerts) == 0)
                raise BenchError("%s: brantle on %s %s: %s%s" % (
                    k, "the UTF-16LE file" if name == "brantle" else "its UTF-8 twin", path, e,
                    " (not one record: does this build read UTF-16 logs?)" if none else "")) from None
            keep(name, b)
            line.append("%s %.3f s (%d KiB)" % ("brantle on UTF-8" if name == "brantle_utf8" else "brantle",
                                                 b["cpu"], b["rss_kib"]))
    if due("grep"):
        quiesce()
        g = scan_grep(os.path.join(runs_dir, "grep-" + k), twin or m["path"], measure_exe, grep_cmd(m),
                      grep_env(k))
        if g["records"] != m["grep_count"]:
            raise BenchError("grep printed %d lines on %s, %d before" % (g["records"], k, m["grep_count"]))
        keep("grep", g)
        line.append("grep %.3f s" % g["cpu"])
    if due("rg"):
        quiesce()
        r = scan_grep(os.path.join(runs_dir, "rg-" + k), m["path"], measure_exe, rg_cmd(m), None, "rg")
        if twin and r["records"] != m["grep_count"]:
            raise BenchError("rg printed %d lines on the UTF-16 file %s, grep %d on the same text in UTF-8: "
                             "rg did not decode it" % (r["records"], m["path"], m["grep_count"]))
        if m.get("rg_count") is None:
            m["rg_count"] = r["records"]
        elif r["records"] != m["rg_count"]:
            raise BenchError("rg printed %d lines on %s, %d before" % (r["records"], k, m["rg_count"]))
        keep("rg", r)
        line.append("rg %.3f s" % r["cpu"])
    if k in corpus.CLASSIC_KINDS and due("follower"):
        quiesce()
        fo = scan_follower(os.path.join(runs_dir, "follower-" + k), m, m["grep_count"], args.stall)
        if fo["records"] != m["grep_count"]:
            raise BenchError("the follower printed %d lines on %s, grep %d" % (fo["records"], k, m["grep_count"]))
        keep("follower", fo)
        line.append("follower %.3f s" % fo["cpu"])
    quiesce()
    rf = scan_read_floor(os.path.join(runs_dir, "floor-" + k), m["path"], measure_exe, read_floor_exe)
    keep("floor", rf)
    line.append("read floor %.3f s" % rf["cpu"])
    if twin:
        quiesce()
        ru = scan_read_floor(os.path.join(runs_dir, "floor-utf8-" + k), twin, measure_exe, read_floor_exe)
        if ru["lines"] != rf["lines"]:
            raise BenchError("the read floor found %d line feeds in %s, %d in its UTF-8 twin"
                             % (rf["lines"], m["path"], ru["lines"]))
        keep("floor_utf8", ru)
        line.append("on UTF-8 %.3f s" % ru["cpu"])
    quiesce()
    rr = scan_read_floor(os.path.join(runs_dir, "recfloor-" + k), m["path"], measure_exe, read_floor_exe,
                         m["count"], rf["lines"])
    keep("recfloor", rr)
    line.append("with records %.3f s" % rr["cpu"])
    log("run %d %-8s %s" % (run + 1, k, "  ".join(line)))


KIND_GROUPS = {"all": corpus.KINDS, "classic": corpus.CLASSIC_KINDS, "scale": corpus.SCALE_KINDS}


def select_kinds(selection):
    """The kinds of a --kinds value (names and groups, comma-separated), in
    order, each once."""
    kinds = []
    for k in selection.split(","):
        for kind in KIND_GROUPS.get(k, (k,) if k else ()):
            if kind not in corpus.KINDS:
                raise ValueError("unknown corpus %r" % kind)
            if kind not in kinds:
                kinds.append(kind)
    return kinds


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size-mb", type=float, default=512,
                    help="size of the ascii and dense corpora in MiB, and of the text of utf16 (its file "
                         "is twice as large); mixed and long get half (default 512)")
    ap.add_argument("--corpora", "--kinds", default="all",
                    help="comma-separated kinds: %s; or classic (%s), scale (%s), all (default: every "
                         "kind)" % (",".join(corpus.KINDS), ",".join(corpus.CLASSIC_KINDS),
                                    ",".join(corpus.SCALE_KINDS)))
    ap.add_argument("--kind-mb", default="",
                    help="sizes in MiB of some kinds, overriding --size-mb, e.g. kw10k=2,longkw=8")
    ap.add_argument("--once-after", type=float, default=20,
                    help="a program whose first scan of a kind takes more CPU seconds than this is not "
                         "run again on it (default 20)")
    ap.add_argument("--runs", type=int, default=5,
                    help="scan runs per corpus, medians reported (default 5: CPU times on a shared "
                         "machine vary by a third from run to run)")
    ap.add_argument("--idle-runs", type=int, default=3, help="idle runs, median reported (default 3)")
    ap.add_argument("--idle-seconds", type=float, default=60, help="length of one idle run (default 60)")
    ap.add_argument("--no-idle", action="store_true", help="skip the idle measurement")
    ap.add_argument("--no-scan", action="store_true", help="skip the scans")
    ap.add_argument("--wine", action="store_true", help="run wine build-win/brantle.exe; no targets")
    ap.add_argument("--binary", help="the program to measure (default build/brantle)")
    ap.add_argument("--work-dir", default=os.path.join(tempfile.gettempdir(), "brantle-bench"),
                    help="corpora, run directories and the Wine prefix (default %(default)s)")
    ap.add_argument("--stall", type=float, default=15,
                    help="seconds without progress after which a scan is given up (default 15)")
    ap.add_argument("--strict", action="store_true", help="exit with status 1 when a target is missed")
    ap.add_argument("--cpu", type=int, default=0,
                    help="run every measured program on this CPU, and the harness on the others "
                         "(default 0; -1: no pinning)")
    ap.add_argument("--profile", action="store_true",
                    help="instead of the comparison, one scan per corpus under perf record, with a summary")
    args = ap.parse_args(argv)
    try:
        kinds = select_kinds(args.corpora)
    except ValueError as e:
        ap.error(str(e))
    overrides = {}
    for item in args.kind_mb.split(","):
        if not item:
            continue
        kind, _, mib = item.partition("=")
        try:
            overrides[kind] = float(mib)
        except ValueError:
            ap.error("--kind-mb wants kind=MiB, got %r" % item)
        if kind not in corpus.KINDS or overrides[kind] <= 0:
            ap.error("--kind-mb: bad entry %r" % item)
    if args.runs < 1 or args.idle_runs < 1:
        ap.error("--runs and --idle-runs must be at least 1")
    if args.runs < 3 or args.idle_runs < 3:
        log("note: fewer than 3 runs; the medians are not the benchmark's figures")

    global MEASURED_CPUS
    if args.cpu >= 0:
        cpus = os.sched_getaffinity(0)
        if args.cpu not in cpus:
            ap.error("CPU %d is not available (have %s)" % (args.cpu, sorted(cpus)))
        MEASURED_CPUS = {args.cpu}
        if len(cpus) > 1:
            os.sched_setaffinity(0, cpus - MEASURED_CPUS)
    work = args.work_dir
    os.makedirs(work, exist_ok=True)
    prog = Program(args, work)
    metas, scans, idles = {}, {}, []
    started = time.monotonic()
    ok = True
    try:
        if not args.no_scan:
            sizes = corpus_sizes(args.size_mb, overrides)
            cdir = os.path.join(work, "corpora")
            os.makedirs(cdir, exist_ok=True)
            for k in kinds:
                metas[k] = prepare_corpus(k, sizes[k], cdir)
        measure_exe = build_helper(work, "measure")
        read_floor_exe = build_helper(work, "read_floor")
        prog.setup()
        runs_dir = os.path.join(work, "runs")
        os.makedirs(runs_dir, exist_ok=True)
        if not args.no_scan and shutil.which("rg") is None:
            raise BenchError("rg is missing (Debian package ripgrep; make bench installs it)")
        if args.profile:
            profile(prog, kinds, metas, runs_dir, args.stall)
            return 0
        if not args.no_scan:
            for k in kinds:
                startup_figures(metas[k], k, measure_exe, os.path.join(runs_dir, "startup-" + k))
            for run in range(args.runs):
                for k in kinds:
                    scan_kind(prog, k, metas[k], scans.setdefault(k, {}), run, args, runs_dir,
                              measure_exe, read_floor_exe)
        if not args.no_idle:
            floor_exe = build_helper(work, "idle_floor")
            idle_dir = prepare_idle_dir(work)
            for run in range(args.idle_runs):
                r = idle_run(prog, floor_exe, idle_dir, args.idle_seconds)
                idles.append(r)
                log("idle run %d: brantle %.4f, floor %.4f CPU s/min" % (run + 1, r["brantle"], r["floor"]))
    except BenchError as e:
        ok = False
        print("BENCHMARK FAILED: %s (run directories kept in %s)" % (e, os.path.join(work, "runs")))
    finally:
        prog.teardown()
    result = report(args, prog, metas, scans, idles) if ok else {"binary": prog.exe, "wine": prog.wine}
    result["ok"] = ok
    result["seconds"] = round(time.monotonic() - started, 1)
    print("total time %.0f s" % result["seconds"])
    print("BENCH_RESULT " + json.dumps(result, sort_keys=True))
    if not ok:
        return 1
    if args.strict and result.get("targets_met") is False:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
