"""UTF-16 logs and task files, as Windows programs write them.

A file that begins with the mark FF FE is UTF-16 little-endian, FE FF
big-endian; its lines end at the code unit U+000A and are reported in UTF-8
like any other (CR dropped, white space trimmed, keywords without regard to
letter case). A file without such a mark is bytes, a UTF-8 mark included.

Each row runs as tasks of one shared process (see scenarios.py), beside a
control task of its own: a plain UTF-8 log in ctl/, whose sync lines show
that the program polls, whatever becomes of the row. The whole output must
be exactly the rows' and the controls' lines, so a line reported twice, a
line lost, or anything read from old content fails. Where a row must know
that its own task has read, it waits for a line of that task, or for two
listings of a directory that only its task lists: the poll that lists it
reads the followed file after the listing, and the next listing comes after
that read (see harness.py).
"""

import os
import time
import traceback
from dataclasses import dataclass

import pytest

from harness import (BANNER, START, DirWatch, append, match, notice, parse_records, wait_file,
                     write_new)
from scenarios import (MATCH_RE, Expect, SharedRun, test_nothing_on_stderr,  # noqa: F401
                       test_whole_output_is_expected)

NOW = time.time()
NOTICE_PREFIX = b"  [NEW] Latest log found: "
MARK = {"le": b"\xff\xfe", "be": b"\xfe\xff"}
UTF8_MARK = b"\xef\xbb\xbf"
REPLACEMENT = "\ufffd"   # EF BF BD in UTF-8


def u16(text, order="le"):
    """text in UTF-16 of that byte order, without a mark; lone surrogates
    are written as they are."""
    return text.encode("utf-16-" + order, "surrogatepass")


def owner(dirs=(), tasks=()):
    """Notices of paths under these directories (either separator), match
    lines of these tasks."""
    prefixes = [NOTICE_PREFIX + d.encode() + sep for d in dirs for sep in (b"/", b"\\")]
    prefixes += [b"  [MATCH] [" + t.encode() + b"] " for t in tasks]
    return lambda ln: any(ln.startswith(pfx) for pfx in prefixes)


def sync16(p, log, task, text, order="le", kw="ERROR"):
    """Appends a keyword line in UTF-16 (CR LF) to the file that task
    follows and waits for its report: that task has polled since."""
    append(log, u16(text + "\r\n", order))
    line = match(task, kw, text)
    p.wait_line(line)
    return line


def polled_twice(d, t, what):
    """Returns once the task that alone lists directory d has listed it
    twice since the call: the first of those polls read the followed file
    after the call, and that read is over."""
    for i in (1, 2):
        watch = DirWatch(d)
        try:
            watch.wait_listed(t.timeout, f"listing {i} of {what}")
        finally:
            watch.close()


# Directories made empty before start-up, watched for the first listing by
# the task that alone lists each: a file made after it is new to that task.
first_listings = {}


def watch_new_dir(wd, name):
    (wd / name).mkdir()
    first_listings[(wd, name)] = DirWatch(wd / name)


def wait_first_poll(wd, name, t):
    watch = first_listings.pop((wd, name))
    try:
        watch.wait_listed(t.timeout, f"the first poll listing {name}/")
    finally:
        watch.close()


class Control:
    """A row's control task: "<key>Ctl" on ctl/<key>.log, plain UTF-8."""

    def __init__(self, p, wd, key):
        self.p = p
        self.task = key + "Ctl"
        self.log = wd / "ctl" / f"{key}.log"
        self.lines = [notice(f"ctl/{key}.log")]
        self.count = 0

    def begin_sync(self):
        self.count += 1
        text = f"SYNC {self.count}"
        append(self.log, text + "\n")
        line = match(self.task, "SYNC", text)
        self.lines.append(line)
        return line

    def sync(self):
        self.p.wait_line(self.begin_sync())

    def expect(self):
        mine = b"  [MATCH] [" + self.task.encode() + b"] "
        return Expect(list(self.lines), lambda ln: ln == self.lines[0] or ln.startswith(mine))


@dataclass
class Row:
    name: str
    key: str       # the control task is <key>Ctl
    tasks: str     # the row's task lines
    setup: object  # setup(workdir, target), before the process starts
    drive: object  # drive(proc, workdir, target, control) -> Expect or list of them

    def task_names(self):
        return [ln.split("|")[0].strip() for ln in self.tasks.splitlines()]


# --- Windows PowerShell 5.1: Out-File -Append, lines in several writes ------
# The file appears after a poll that found nothing: it is read from its
# start, where the mark is. Two writes end inside a character: one in the
# middle of a code unit, one between the two halves of a surrogate pair; a
# poll reads each first half on its own.

def ps_setup(wd, t):
    watch_new_dir(wd, "ps")


def ps_drive(p, wd, t, ctl):
    log = wd / "ps" / "backup.log"
    m = lambda line: match("Ps", "Error", line)
    wait_first_poll(wd, "ps", t)
    write_new(log, MARK["le"] + u16("Error: the first line, right after the mark\r\n"
                                    "Copying C:\\data to D:\\backup\r\n"))
    n = notice(t.path("ps", "backup.log"))
    p.wait_line(m("Error: the first line, right after the mark"))
    append(log, u16("PS C:\\> .\\backup.ps1 -Target D:\\backup\r\nError: access denied to D:\\backup\r\n"))
    p.wait_line(m("Error: access denied to D:\\backup"))
    want = [n, m("Error: the first line, right after the mark"), m("Error: access denied to D:\\backup")]
    smile = "Error: smile \U0001F600 cut between its surrogates"
    for text, cut in (("Error: written in two parts, cut inside a code unit", 11),   # half a unit
                      (smile, len(u16(smile[:smile.index("\U0001F600")])) + 2)):   # after the high one
        data = u16(text + "\r\n")
        append(log, data[:cut])
        ctl_line = ctl.begin_sync()
        polled_twice(wd / "ps", t, "Ps after a first half")
        p.wait_line(ctl_line)
        append(log, data[cut:])
        p.wait_line(m(text))
        want.append(m(text))
    want.append(sync16(p, log, "Ps", "Error: last", kw="Error"))
    return Expect(want, owner(["ps"], ["Ps"]))


# --- SQL Server's ERRORLOG and its rename chain -----------------------------

def sql_error(n):
    return f"2026-05-04 10:15:{n:02d}.31 spid52      Error: 50000, Severity: 16, State: 1, seq {n}."


def sql_info(n):
    return f"2026-05-04 10:15:{n:02d}.30 spid52      Login succeeded for user 'app'."


# The task also watches for the server's start (its first line, right
# after the mark); the second line holds "Error" in the log's own name.
SQL_START = "2026-05-04 10:14:00.10 Server      Microsoft SQL Server 2019 (RTM-CU27) - 15.0.4375.4 (X64)"
SQL_LOGGING = "2026-05-04 10:14:00.11 Server      Logging SQL Server messages in file 'C:\\MSSQL\\Log\\ERRORLOG'."


def sql_startup():
    return SQL_START + "\r\n" + SQL_LOGGING + "\r\n"


def sql_setup(wd, t):
    d = wd / "sql"
    for i in range(1, 7):
        write_new(d / f"ERRORLOG.{i}", MARK["le"] + u16(sql_startup() + sql_error(90 + i) + "\r\n"),
                  mtime=NOW - 1000 * i)
    write_new(d / "ERRORLOG", MARK["le"] + u16(sql_startup() + sql_error(99) + "\r\n"), mtime=NOW - 10)


def sql_drive(p, wd, t, ctl):
    d = wd / "sql"
    log = d / "ERRORLOG"
    m = lambda n: match("Sql", "Error", sql_error(n))
    n0 = notice(t.path("sql", "ERRORLOG"))
    p.wait_line(n0)
    append(log, u16(sql_info(1) + "\r\n" + sql_error(1) + "\r\n"))
    p.wait_line(m(1))
    append(log, u16(sql_error(2) + "\r\n" + sql_info(2) + "\r\n" + sql_error(3) + "\r\n"))
    p.wait_line(m(3))
    # A line written after the task's last look, then the cycle: the
    # oldest archive goes, each moves up one, ERRORLOG becomes ERRORLOG.1
    # and a new ERRORLOG begins with its mark and its start-up lines.
    append(log, u16(sql_error(4) + "\r\n"))
    os.remove(d / "ERRORLOG.6")
    for i in range(5, 0, -1):
        os.rename(d / f"ERRORLOG.{i}", d / f"ERRORLOG.{i + 1}")
    os.rename(log, d / "ERRORLOG.1")
    write_new(log, MARK["le"] + u16(sql_startup() + sql_error(5) + "\r\n"))
    # Closed before the new log was made: older by the clock's tick too.
    back = os.stat(log).st_mtime - 1
    os.utime(d / "ERRORLOG.1", (back, back))
    p.wait_line(m(5))
    append(log, u16(sql_info(6) + "\r\n" + sql_error(6) + "\r\n"))
    p.wait_line(m(6))
    append(log, u16(sql_error(7) + "\r\n"))
    p.wait_line(m(7))
    # Every numbered line once; the new log from its start, past its mark.
    return Expect([n0] + [m(i) for i in range(1, 5)]
                  + [match("Sql", "Microsoft SQL Server", SQL_START), match("Sql", "Error", SQL_LOGGING)]
                  + [m(i) for i in range(5, 8)], owner(["sql"], ["Sql"]))


# --- UTF-16 big-endian ------------------------------------------------------

def be_setup(wd, t):
    write_new(wd / "be" / "app.log", MARK["be"] + u16("ERROR old, never read\n", "be"))


def be_drive(p, wd, t, ctl):
    log = wd / "be" / "app.log"
    m = lambda line: match("Be", "ERROR", line)
    n = notice(t.path("be", "app.log"))
    p.wait_line(n)
    # Two lines (one with a character outside the BMP) and the start of a
    # third in one write: the poll that reports the second saw the third
    # without its line feed.
    append(log, u16("ERROR first big-endian line\nERROR clef \U0001D11E in big-endian\nERROR half", "be"))
    p.wait_line(m("ERROR clef \U0001D11E in big-endian"))
    append(log, u16(" and its end\n", "be"))
    p.wait_line(m("ERROR half and its end"))
    last = sync16(p, log, "Be", "ERROR last", "be")
    return Expect([n, m("ERROR first big-endian line"), m("ERROR clef \U0001D11E in big-endian"),
                   m("ERROR half and its end"), last], owner(["be"], ["Be"]))


# --- Chinese, Cyrillic and Greek keywords -----------------------------------

GREEK_KW = "\u03c3\u03c6\u03ac\u03bb\u03bc\u03b1"          # σφάλμα
GREEK_LINE = "\u03a3\u03a6\u0386\u039b\u039c\u0391 \u0394\u038a\u03a3\u039a\u039f\u03a5"  # ΣΦΆΛΜΑ ΔΊΣΚΟΥ
UNI_TASKS = [("UniZh", "错误"), ("UniRu", "Ошибка"), ("UniEl", GREEK_KW)]


def uni_setup(wd, t):
    write_new(wd / "uni" / "app.log", MARK["le"] + u16("错误 Ошибка old, never read\r\n"))


def uni_drive(p, wd, t, ctl):
    log = wd / "uni" / "app.log"
    n = notice("uni/app.log")
    p.wait_line(n, count=len(UNI_TASKS))
    append(log, u16("\u3000数据库连接错误：超时\u3000\r\n"       # ideographic spaces trimmed
                    "ОШИБКА: диск заполнен\r\n"
                    + GREEK_LINE + "\r\n"
                    "系统正常 ok\r\n"
                    "ошибка соединения 错误\r\n"))
    found = {"UniZh": ["数据库连接错误：超时", "ошибка соединения 错误"],
             "UniRu": ["ОШИБКА: диск заполнен", "ошибка соединения 错误"],
             "UniEl": [GREEK_LINE]}
    exps = [Expect([n] * len(UNI_TASKS), owner(["uni"]))]
    for task, kw in UNI_TASKS:
        lines = [match(task, kw, line) for line in found[task]]
        p.wait_line(lines[-1])
        lines.append(sync16(p, log, task, f"{kw} last", kw=kw))
        exps.append(Expect(lines, owner(tasks=[task])))
    return exps


# --- surrogates: unpaired, and pairs across the reads of one poll ----------
# Two lines of 64 KiB of pairs, one code unit apart in their alignment: the
# blocks a poll reads the file in end between the two halves of a pair in
# one of them, whatever the block size up to that length.

PAIRS = "\U0001F600" * 16384
LONE = [
    # (as written, as reported)
    (f"ERROR a {PAIRS}", f"ERROR a {PAIRS}"),
    (f"ERROR ab {PAIRS}", f"ERROR ab {PAIRS}"),
    ("ERROR lone high \ud83d here", f"ERROR lone high {REPLACEMENT} here"),
    ("ERROR lone low \ude00 here", f"ERROR lone low {REPLACEMENT} here"),
    ("ERROR high before the line end \ud83d", f"ERROR high before the line end {REPLACEMENT}"),
    ("ERROR two highs \ud83d\ud83d\ude00 and a pair", f"ERROR two highs {REPLACEMENT}\U0001F600 and a pair"),
]


def lone_setup(wd, t):
    write_new(wd / "lone" / "app.log", MARK["le"])


def lone_drive(p, wd, t, ctl):
    log = wd / "lone" / "app.log"
    m = lambda line: match("Lone", "ERROR", line)
    n = notice("lone/app.log")
    p.wait_line(n)
    append(log, u16("".join(written + "\r\n" for written, _ in LONE)))
    p.wait_line(m(LONE[-1][1]))
    last = sync16(p, log, "Lone", "ERROR last")
    return Expect([n] + [m(shown) for _, shown in LONE] + [last], owner(["lone"], ["Lone"]))


# --- a UTF-8 file with a mark: bytes, as ever -------------------------------

def bom8_setup(wd, t):
    watch_new_dir(wd, "bom8")


def bom8_drive(p, wd, t, ctl):
    log = wd / "bom8" / "app.log"
    m = lambda line: match("Bom8", "ERROR", line)
    wait_first_poll(wd, "bom8", t)
    # New since that poll: read from its start, the mark kept in the line.
    write_new(log, UTF8_MARK + "ERROR first line after the mark\nERROR 错误 second\n".encode())
    n = notice(t.path("bom8", "app.log"))
    p.wait_line(m("ERROR 错误 second"))
    append(log, "ERROR third\n")
    p.wait_line(m("ERROR third"))
    return Expect([n, m(UTF8_MARK + b"ERROR first line after the mark"), m("ERROR 错误 second"),
                   m("ERROR third")], owner(["bom8"], ["Bom8"]))


# --- UTF-16, cut and written again as UTF-8, then as UTF-16BE ---------------

def cut_setup(wd, t):
    write_new(wd / "cut" / "app.log", MARK["le"] + u16("ERROR old, never read\r\n"))


def cut_drive(p, wd, t, ctl):
    log = wd / "cut" / "app.log"
    m = lambda line: match("Cut", "ERROR", line)
    n = notice("cut/app.log")
    p.wait_line(n)
    before = sync16(p, log, "Cut", "ERROR in UTF-16 before the cut")
    # Emptied and written again, shorter than what was read: read from the
    # start, where there is no mark now.
    log.write_bytes(b"ERROR in UTF-8 after the cut\n")
    p.wait_line(m("ERROR in UTF-8 after the cut"))
    append(log, "ERROR in UTF-8 again\n")
    p.wait_line(m("ERROR in UTF-8 again"))
    log.write_bytes(MARK["be"] + u16("ERROR in BE\n", "be"))
    p.wait_line(m("ERROR in BE"))
    last = sync16(p, log, "Cut", "ERROR in BE again", "be")
    return Expect([n, before, m("ERROR in UTF-8 after the cut"), m("ERROR in UTF-8 again"),
                   m("ERROR in BE"), last], owner(["cut"], ["Cut"]))


# --- UTF-16 files there at start-up: taken up at their size -----------------
# even.log ends inside a line; odd.log inside a code unit (taken up at the
# unit's start, which the next write completes); empty.log gets its mark
# and first line after the take-up.

def take_setup(wd, t):
    d = wd / "take"
    write_new(d / "even.log", MARK["le"] + u16("ERROR old 1\r\nERROR old partial"))
    write_new(d / "odd.log", MARK["le"] + u16("ERROR old 1\r\n") + u16("E")[:1])
    write_new(d / "empty.log", b"")


def take_drive(p, wd, t, ctl):
    d = wd / "take"
    names = ("even", "odd", "empty")
    tasks = {name: "Take" + name.capitalize() for name in names}
    ns = {name: notice(f"take/{name}.log") for name in names}
    for name in names:
        p.wait_line(ns[name])
    append(d / "even.log", u16(" rest ERROR A\r\n"))
    append(d / "odd.log", u16("E")[1:] + u16("RROR completes the unit\r\n"))
    append(d / "empty.log", MARK["le"] + u16("ERROR first words after the mark\r\n"))
    firsts = {"even": "rest ERROR A", "odd": "ERROR completes the unit",
              "empty": "ERROR first words after the mark"}
    exps = []
    for name in names:
        first = match(tasks[name], "ERROR", firsts[name])
        p.wait_line(first)
        last = sync16(p, d / f"{name}.log", tasks[name], "ERROR last")
        exps.append(Expect([ns[name], first, last], lambda ln, n=ns[name], t=tasks[name]:
                           ln == n or ln.startswith(b"  [MATCH] [" + t.encode() + b"] ")))
    return exps


ROWS = [
    Row("powershell-out-file-split-writes", "Ps", "Ps | ps/*.log | Error\n", ps_setup, ps_drive),
    Row("sql-server-errorlog-cycle", "Sql", "Sql | sql/ERRORLOG* | Error,Microsoft SQL Server\n", sql_setup, sql_drive),
    Row("big-endian", "Be", "Be | be/app*.log | ERROR\n", be_setup, be_drive),
    Row("chinese-cyrillic-greek-keywords", "Uni",
        "".join(f"{task} | uni/app.log | {kw}\n" for task, kw in UNI_TASKS), uni_setup, uni_drive),
    Row("surrogates-unpaired-and-across-reads", "Lone", "Lone | lone/app.log | ERROR\n", lone_setup, lone_drive),
    Row("utf8-mark-kept", "Bom8", "Bom8 | bom8/app*.log | ERROR\n", bom8_setup, bom8_drive),
    Row("cut-and-written-again-in-another-encoding", "Cut", "Cut | cut/app.log | ERROR\n",
        cut_setup, cut_drive),
    Row("taken-up-at-start-up", "Take",
        "TakeEven | take/even.log | ERROR\nTakeOdd | take/odd.log | ERROR\n"
        "TakeEmpty | take/empty.log | ERROR\n", take_setup, take_drive),
]


def control_name(row):
    return row.name + "-control"


class Utf16Run(SharedRun):
    """A shared run whose rows each have a control task, checked apart: a
    row that fails leaves its control's result standing."""

    def drive_one(self, row):
        p = self.proc
        ctl = Control(p, p.workdir, row.key)
        try:
            exp = row.drive(p, p.workdir, p.target, ctl)
            self.expects[row.name] = exp if isinstance(exp, list) else [exp]
        except BaseException:  # reported by the row's test
            self.errors[row.name] = traceback.format_exc()
        try:
            p.wait_line(ctl.lines[0])
            ctl.sync()
        except BaseException:  # reported by the control's test
            self.errors[control_name(row)] = traceback.format_exc()
        self.expects[control_name(row)] = [ctl.expect()]

    def check_records(self, row):
        """alerts.log holds, for each task of the row, one record per
        expected match line, in order."""
        names = set(row.task_names())
        want = {}
        for exp in self.expects[row.name]:
            for ln in exp.lines:
                mm = MATCH_RE.fullmatch(ln)
                if mm and mm.group(1).decode() in names:
                    want.setdefault(mm.group(1), []).append((mm.group(2), mm.group(3)))
        got = {}
        for _, _, _, task, kw, line in parse_records((self.proc.workdir / "alerts.log").read_bytes()):
            if task.decode() in names:
                got.setdefault(task, []).append((kw, line))
        assert got == want


@pytest.fixture(scope="module")
def shared(target, tmp_path_factory):
    from harness import Brantle
    wd = tmp_path_factory.mktemp("utf16")
    for row in ROWS:
        row.setup(wd, target)
        write_new(wd / "ctl" / f"{row.key}.log", b"")
    tasks = "".join(row.tasks + f"{row.key}Ctl | ctl/{row.key}.log | SYNC\n" for row in ROWS)
    (wd / "tasks.txt").write_bytes(tasks.encode())
    p = Brantle(target, wd).start()
    run = Utf16Run(p, ROWS)
    try:
        run.drive_all()
        run.wait_records()
    finally:
        p.stop()
    return run


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_utf16(shared, row):
    shared.check_scenario(row.name)
    shared.check_records(row)


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_control(shared, row):
    shared.check_scenario(control_name(row))


def test_records_follow_match_lines(shared):
    shared.check_records_follow_matches((shared.proc.workdir / "alerts.log").read_bytes())


# --- the task file in UTF-16 -------------------------------------------------
# As Windows PowerShell 5.1's ">" and Out-File write it: a mark, CR LF. The
# first line is a task, whose name must not begin with the mark.

TASK_FILE_LINES = ["Web | web/app*.log | error",
                   "# written by Out-File",
                   "数据库 | db/alert*.log | ORA-,Deadlock"]


@pytest.mark.parametrize("order,eol", [("le", "\r\n"), ("be", "\n")], ids=["le-crlf", "be-lf"])
def test_task_file_in_utf16(run, tmp_path, target, order, eol):
    write_new(tmp_path / "web" / "app.log", b"")
    write_new(tmp_path / "db" / "alert.log", b"")
    p = run(tasks=MARK[order] + u16("".join(ln + eol for ln in TASK_FILE_LINES), order))
    ns = [notice(target.path("web", "app.log")), notice(target.path("db", "alert.log"))]
    for n in ns:
        p.wait_line(n)
    append(tmp_path / "web" / "app.log", "GET /orders 500 internal error\n")
    append(tmp_path / "db" / "alert.log", "ORA-00060: deadlock detected while waiting for resource\n")
    ms = [match("Web", "error", "GET /orders 500 internal error"),
          match("数据库", "ORA-", "ORA-00060: deadlock detected while waiting for resource")]
    for m in ms:
        p.wait_line(m)
    recs = parse_records(wait_file(tmp_path / "alerts.log", lambda d: (d or b"").count(b"\n") >= 2,
                                   target.timeout, "two records"))
    assert p.lines()[:2] == [BANNER, START["en"]]
    assert sorted(p.lines()[2:]) == sorted(ns + ms)
    assert sorted(r[3:] for r in recs) == sorted([
        (b"Web", b"error", b"GET /orders 500 internal error"),
        ("数据库".encode(), b"ORA-", b"ORA-00060: deadlock detected while waiting for resource")])
