"""Runs the real brantle binary in a scratch directory and watches what it does.

A Brantle object starts the program (natively, or as `wine brantle.exe`) with a
controlled environment, collects its standard output as bytes on a background
thread, and offers event-driven waits on that output and on files.  Nothing
here sleeps for a fixed time.

The waits rest on the order of the watch loop (src/watcher/watcher.cpp).  Each
task polls on a thread of its own: every 2 seconds once it follows a file,
every 5 seconds until then.  A poll first lists the pattern's directories and
reads the status of the matches; then, when the newest match is another file,
it reads the file it leaves to its end, marks it in history.dat and prints the
new-file notice; last it reads the file it follows, up to the size that file
had when the read opened it.  A file taken up is read from the size the
listing saw (from its start when it appeared since the previous poll), so a
line appended once the notice is out is always reported.  Each match line is
printed as it is read, and its record in alerts.log written right after it, on
the same thread.  Hence:

- A keyword line appended to the followed file and waited for (a sync line)
  shows that its task has polled since, and that everything the task printed
  in earlier polls is out.  It shows nothing about other tasks.
- Whatever a poll prints comes after its listing: a file made once a line of
  that poll is out is new to the task's next poll.
- A poll that finds nothing prints nothing; its listing shows in the
  directory's inotify events (DirWatch).  A poll that fails at a link that
  loops lists nothing either, and shows only in the link's access time
  (make_link, wait_link_followed).
"""

import ctypes
import os
import re
import select
import signal
import struct
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

# Fixed console texts.
BANNER = b"brantle v2.0.0 | Quillmere | https://example.org/brantle\n"
START = {
    "en": b"Watcher started. Searching for latest log files...\n",
    "zh": "监控启动。正在搜索最新日志文件...\n".encode(),
}
DEFAULT_TASKS = {
    "en": b"# Name | GlobPattern | Keywords(split by comma)\n"
          b"App_Monitor | ./logs/app*.log | Error,Critical\n"
          b"DB_Alert | /u01/app/alert*.log | ORA-,Deadlock\n",
    "zh": "# 任务名 | 文件模糊路径 | 关键词(逗号分隔)\n"
          "应用监控 | ./logs/app*.log | Error,Critical\n"
          "数据库 | /u01/app/alert*.log | ORA-,Deadlock\n".encode(),
}

# A record in alerts.log: time of day, task, keyword, line.
RECORD_RE = re.compile(rb"\[(\d\d):(\d\d):(\d\d)\] \[(.*?)\] \((.*?)\) (.*)\n", re.S)

# Lines that Wine itself may print on stderr (prefix set-up, debug channels).
WINE_NOISE_RE = re.compile(rb"^(wine: |wineserver: |[0-9a-f]{4}:(err|fixme|warn|trace):)")


def b(text):
    return text if isinstance(text, bytes) else text.encode()


@dataclass
class Target:
    """The binary under test and how to run it."""
    exe: Path
    wine: bool

    @property
    def sep(self):
        # Expanded paths of wildcard patterns are joined with the platform's
        # separator; plain patterns are printed as written.
        return "\\" if self.wine else "/"

    def path(self, *parts):
        return self.sep.join(parts)

    @property
    def timeout(self):
        return 40.0 if self.wine else 25.0

    def command(self):
        if self.wine:
            return ["wine", str(self.exe)]
        return [str(self.exe)]

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root"),
            "TZ": "UTC",
            "TSAN_OPTIONS": "halt_on_error=1 exitcode=66",
        }
        if self.wine:
            for k, v in os.environ.items():
                if k.startswith("WINE"):
                    env[k] = v
            env.setdefault("WINEDEBUG", "-all")
            env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=")
        return env


def notice(path, lang="en"):
    path = b(path)
    if lang == "zh":
        return "  [NEW] 发现最新日志: ".encode() + path + ", 开始追踪...\n".encode()
    return b"  [NEW] Latest log found: " + path + b", tracking...\n"


def match(task, kw, line, lang="en"):
    task, kw, line = b(task), b(kw), b(line)
    if lang == "zh":
        return ("  [命中] [".encode() + task + "] 关键词 [".encode() + kw + b"]: "
                + line + b"\n")
    return b"  [MATCH] [" + task + b"] Key [" + kw + b"]: " + line + b"\n"


def record_body(task, kw, line):
    """A record without its time: ' [task] (kw) line\\n'."""
    return b" [" + b(task) + b"] (" + b(kw) + b") " + b(line) + b"\n"


def parse_records(data):
    """Splits alerts.log into (hh, mm, ss, task, kw, line) tuples.

    Raises AssertionError on any byte that is not part of a whole record.
    """
    out = []
    pos = 0
    for raw in data.split(b"\n")[:-1]:
        m = RECORD_RE.fullmatch(raw + b"\n")
        assert m, f"torn or malformed record at byte {pos}: {raw[:200]!r}"
        out.append(m.groups())
        pos += len(raw) + 1
    assert data.endswith(b"\n") or not data, f"alerts.log ends inside a record: {data[-200:]!r}"
    return out


class Brantle:
    """One run of the program in `workdir`."""

    def __init__(self, target, workdir, lang=None, tz="UTC", env=None):
        self.target = target
        self.workdir = Path(workdir)
        self.env = target.base_env()
        self.env["TZ"] = tz
        if lang is not None:
            self.env["LANG"] = lang
        if env:
            self.env.update(env)
        self.proc = None
        self._cond = threading.Condition()
        self._out = bytearray()
        self._err = bytearray()
        self._lines = []      # complete stdout lines, each with its line feed
        self._times = []      # when each of them arrived (time.monotonic())
        self._partial = b""
        self._threads = []
        self._stop = False
        self._stop_out = False

    # -- life cycle -------------------------------------------------------
    def start(self):
        self.proc = subprocess.Popen(
            self.target.command(), cwd=self.workdir, env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream, is_out in ((self.proc.stdout, True), (self.proc.stderr, False)):
            t = threading.Thread(target=self._pump, args=(stream, is_out), daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def _pump(self, stream, is_out):
        fd = stream.fileno()
        while True:
            # select with a timeout so that a pipe kept open by a stray Wine
            # service never keeps this thread alive after stop().
            ready, _, _ = select.select([fd], [], [], 0.2)
            if is_out and self._stop_out:
                return
            if not ready:
                if self._stop:
                    return
                continue
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            with self._cond:
                if is_out:
                    self._out += chunk
                    data = self._partial + chunk
                    parts = data.split(b"\n")
                    self._partial = parts.pop()
                    self._lines.extend(p + b"\n" for p in parts)
                    self._times.extend(time.monotonic() for _ in parts)
                else:
                    self._err += chunk
                self._cond.notify_all()

    def stop(self):
        """Ends the process (a kill, as an operator would) and the readers."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        # Give the readers a moment to drain what is left in the pipes.
        deadline = time.monotonic() + 3
        for t in self._threads:
            t.join(max(0.0, deadline - time.monotonic()))
        self._stop = True
        for t in self._threads:
            t.join(1)
        for stream in (self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def close_stdout(self):
        """Closes the reading end of the program's standard output, as when
        the program it was piped into goes away."""
        self._stop_out = True
        self._threads[0].join(5)
        self.proc.stdout.close()

    def wait_exit(self, timeout=None):
        rc = self.proc.wait(timeout or self.target.timeout)
        for t in self._threads:
            t.join(3)
        return rc

    # -- output -----------------------------------------------------------
    @property
    def output(self):
        with self._cond:
            return bytes(self._out)

    def lines(self):
        with self._cond:
            return list(self._lines)

    def timed_lines(self):
        """(arrival time, line) for every complete stdout line so far."""
        with self._cond:
            return list(zip(self._times, self._lines))

    def stderr_lines(self):
        """What the program printed on stderr, less Wine's own messages."""
        with self._cond:
            raw = bytes(self._err)
        lines = raw.splitlines(keepends=True)
        if self.target.wine:
            lines = [ln for ln in lines if not WINE_NOISE_RE.match(ln)]
        return lines

    def _wait(self, pred, timeout, what):
        timeout = timeout or self.target.timeout
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                r = pred()
                if r:
                    return r
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                if self.proc.poll() is not None and not any(t.is_alive() for t in self._threads):
                    break
                self._cond.wait(min(left, 0.5))
        tail = b"".join(self._lines[-15:])
        raise AssertionError(
            f"timed out after {timeout:.0f}s waiting for {what}\n"
            f"process exit code: {self.proc.poll()}\n"
            f"last stdout lines:\n{tail.decode('utf-8', 'replace')}\n"
            f"stderr: {bytes(self._err)[-2000:].decode('utf-8', 'replace')}")

    def wait_line(self, line, count=1, timeout=None):
        """Waits until `line` (with its line feed) stood whole `count` times."""
        line = b(line)
        assert line.endswith(b"\n")
        return self._wait(lambda: self._lines.count(line) >= count or None,
                          timeout, f"{count}x line {line[:300]!r}")

    def wait_for(self, pattern, timeout=None):
        """Waits for a regex (bytes) or substring in the whole output."""
        if isinstance(pattern, (bytes, str)):
            pattern = re.compile(re.escape(b(pattern)))
        return self._wait(lambda: pattern.search(self._out), timeout, f"{pattern.pattern[:300]!r}")

    def wait_lines_count(self, pred, count, timeout=None, what="lines"):
        """Waits until at least `count` complete lines satisfy pred."""
        def check():
            n = sum(1 for ln in self._lines if pred(ln))
            return n >= count or None
        return self._wait(check, timeout, f"{count} {what}")


def wait_file(path, pred, timeout, what=None):
    """Polls a file until pred(content or None) is true; returns the content."""
    path = Path(path)
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = path.read_bytes()
        except (FileNotFoundError, IsADirectoryError):
            last = None
        if pred(last):
            return last
        if time.monotonic() > deadline:
            shown = last if last is None or len(last) < 2000 else last[:1000] + b"..." + last[-1000:]
            raise AssertionError(f"timed out waiting for {what or path}; content: {shown!r}")
        time.sleep(0.05)


def write_new(path, data=b"", mtime=None):
    """Creates a file with its content in one step (written under another
    name, then renamed), so no poll can see it half-written."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.parent / (".tmp-" + path.name + ".part")
    tmp.write_bytes(data)
    if mtime is not None:
        os.utime(tmp, (mtime, mtime))
    os.replace(tmp, path)


def append(path, data):
    with open(path, "ab") as f:
        f.write(b(data))


_IN_ACCESS = 0x001
_IN_CLOSE_NOWRITE = 0x010
_IN_IGNORED = 0x8000
_libc = ctypes.CDLL(None, use_errno=True)


class DirWatch:
    """Tells when some process has read a directory through and closed it:
    a listing, such as a poll's.  An inotify watch on the directory itself
    (Linux; under Wine too, whose listings are the kernel's), set up when the
    object is made: only listings after that count.

    Whatever a listing found, a file made after it has ended is not in it.
    Every directory a test watches is one that only its task lists."""

    def __init__(self, path):
        self.path = Path(path)
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, os.fsencode(self.path),
                                   _IN_ACCESS | _IN_CLOSE_NOWRITE) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, f"inotify_add_watch {self.path}")
        self._read = False  # an entry was read since the watch began

    def wait_listed(self, timeout, what=None):
        """Waits until the directory has been read and closed after the
        watch began (a close after a read: the listing is over)."""
        deadline = time.monotonic() + timeout
        while True:
            for mask in self._events(max(0.0, deadline - time.monotonic())):
                if mask & _IN_ACCESS:
                    self._read = True
                elif mask & _IN_CLOSE_NOWRITE and self._read:
                    return
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out waiting for a listing of {what or self.path}")

    def _events(self, timeout):
        """Masks of the events on the directory itself (not on its entries)."""
        ready, _, _ = select.select([self.fd], [], [], min(timeout, 0.5))
        if not ready:
            return []
        data = os.read(self.fd, 1 << 16)
        out, i = [], 0
        while i < len(data):
            _, mask, _, size = struct.unpack_from("iIII", data, i)
            i += 16 + size
            if size == 0 and not mask & _IN_IGNORED:
                out.append(mask)
        return out

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def make_link(path, target):
    """Puts a symbolic link at path in one step (made under another name,
    then renamed over it), with its access time at 0, so that
    wait_link_followed sees the first time anything resolves it."""
    path = Path(path)
    tmp = path.parent / (path.name + ".tmp")
    os.symlink(target, tmp)
    os.utime(tmp, ns=(0, os.lstat(tmp).st_mtime_ns), follow_symlinks=False)
    os.replace(tmp, path)


def wait_link_followed(link, timeout, what=None):
    """Waits until some process has resolved the link made by make_link:
    following a link sets its access time, which the link's time of 0 lets
    through even where access times are kept only relatively (relatime).
    A file system mounted noatime never shows it."""
    deadline = time.monotonic() + timeout
    while os.lstat(link).st_atime_ns == 0:
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what or link} to be resolved "
                                 "(a file system mounted noatime keeps no access times)")
        time.sleep(0.05)
