"""Following logs: the newest match, switches, tail reading and keyword tests.

All scenarios run as tasks of one brantle process, each on a log directory of
its own, at the same time; see scenarios.py.
"""

import os
import time

import pytest

from harness import DirWatch, append, match, notice, write_new
from scenarios import Expect, Scenario, SharedRun, sync

NOTICE_PREFIX = b"  [NEW] Latest log found: "


def owner(notice_dirs=(), tasks=()):
    """Lines of the scenario: notices for paths under these directory texts,
    match lines of these task names."""
    prefixes = [NOTICE_PREFIX + d.encode() for d in notice_dirs]
    prefixes += [b"  [MATCH] [" + t.encode() + b"] " for t in tasks]
    return lambda ln: any(ln.startswith(pfx) for pfx in prefixes)


NOW = time.time()


# --- tail reading: offsets, incomplete lines, CR LF --------------------------

def tail_setup(wd, t):
    # The file already holds keyword lines and ends inside a line when the
    # task takes it up: none of that is ever read.
    write_new(wd / "tail" / "app.log", b"ERROR old 1\nERROR old 2\nERROR old partial")


def tail_drive(p, wd, t):
    log = wd / "tail" / "app.log"
    n = notice(t.path("tail", "app.log"))
    p.wait_line(n)
    m = lambda line: match("Tail", "ERROR", line)
    # Reading starts at the size the file had, inside the old partial line.
    append(log, " rest ERROR A\n")
    p.wait_line(m("rest ERROR A"))
    # CR LF, a carriage return inside a line, a blank line, and an
    # incomplete last line in the same write.
    append(log, "ERROR B\r\nmid\rERROR C\n   \t \r\nhalf ERROR")
    p.wait_line(m("mid\rERROR C"))
    # The poll that reported C saw "half ERROR" without its line feed.
    append(log, " D\n")
    p.wait_line(m("half ERROR D"))
    # Bytes that are not UTF-8 are matched around and shown unchanged.
    append(log, b"caf\xe9 \xff\xfe ERROR E\n")
    p.wait_line(m(b"caf\xe9 \xff\xfe ERROR E"))
    return Expect([n, m("rest ERROR A"), m("ERROR B"), m("mid\rERROR C"),
                   m("half ERROR D"), m(b"caf\xe9 \xff\xfe ERROR E")],
                  owner([t.path("tail", "")], ["Tail"]))


# --- a pattern that matches nothing until a file appears --------------------

LATE = "late%s%n%d"   # a "%" in a path is printed as it is
late_watch = {}


def late_setup(wd, t):
    (wd / LATE).mkdir()
    late_watch[wd] = DirWatch(wd / LATE)   # before the program starts


def late_drive(p, wd, t):
    watch = late_watch.pop(wd)
    try:
        watch.wait_listed(t.timeout, "the first poll of Late")
    finally:
        watch.close()
    # The file appeared after a poll that found nothing: all of it was
    # written since, and it is read from its start.
    write_new(wd / LATE / "app1.log", b"ERROR written before the file was found\n")
    n = notice(t.path(LATE, "app1.log"))
    m0 = match("Late", "ERROR", "ERROR written before the file was found")
    p.wait_line(m0)
    append(wd / LATE / "app1.log", "ERROR later %s %d %%\n")
    m = match("Late", "ERROR", "ERROR later %s %d %%")
    p.wait_line(m)
    return Expect([n, m0, m], owner([t.path(LATE, "")], ["Late"]))


# --- rotation to a new name: the old file's last lines come first -----------

def rot_setup(wd, t):
    write_new(wd / "rot" / "app1.log", b"ERROR pre1\n", mtime=NOW - 100)


def rot_drive(p, wd, t):
    d = wd / "rot"
    n1, n2 = notice(t.path("rot", "app1.log")), notice(t.path("rot", "app2.log"))
    m = lambda line: match("Rot", "ERROR", line)
    p.wait_line(n1)
    append(d / "app1.log", "ERROR one\n")
    p.wait_line(m("ERROR one"))
    # Within one poll interval: the old file gets its last line, then a newer
    # file appears that already holds a line of its own, read from its start
    # after the notice.
    append(d / "app1.log", "ERROR last words of app1\n")
    os.utime(d / "app1.log", (time.time() - 50, time.time() - 50))
    write_new(d / "app2.log", b"ERROR pre2\n")
    p.wait_line(m("ERROR pre2"))
    append(d / "app2.log", "ERROR two\n")
    p.wait_line(m("ERROR two"))
    return Expect([n1, m("ERROR one"), m("ERROR last words of app1"), n2, m("ERROR pre2"),
                   m("ERROR two")],
                  owner([t.path("rot", "")], ["Rot"]),
                  history=[t.path("rot", "app1.log")])


# --- rename away and re-create under the same name --------------------------

def re_setup(wd, t):
    write_new(wd / "re" / "app.log", b"".join(b"ERROR old line %02d\n" % i for i in range(10)))


def re_drive(p, wd, t):
    d = wd / "re"
    n = notice(t.path("re", "app.log"))
    m = lambda line: match("Re", "ERROR", line)
    p.wait_line(n)
    append(d / "app.log", "ERROR r1\n")
    p.wait_line(m("ERROR r1"))
    os.rename(d / "app.log", d / "moved.txt")
    write_new(d / "app.log", b"ERROR fresh\n")   # shorter than the offset
    p.wait_line(m("ERROR fresh"))
    append(d / "app.log", "ERROR r2\n")
    p.wait_line(m("ERROR r2"))
    return Expect([n, m("ERROR r1"), m("ERROR fresh"), m("ERROR r2")],
                  owner([t.path("re", "")], ["Re"]))


# --- truncation; a plain pattern is shown as written ------------------------

def tr_setup(wd, t):
    write_new(wd / "tr" / "app.log", b"".join(b"info %03d nothing to see\n" % i for i in range(8)))


def tr_drive(p, wd, t):
    log = wd / "tr" / "app.log"
    n = notice("./tr/app.log")
    m = lambda line: match("Tr", "ERROR", line)
    p.wait_line(n)
    append(log, "ERROR t1\n")
    p.wait_line(m("ERROR t1"))
    log.write_bytes(b"ERROR t2\n")   # emptied, then a short line
    p.wait_line(m("ERROR t2"))
    append(log, "info\nERROR t3\n")
    p.wait_line(m("ERROR t3"))
    return Expect([n, m("ERROR t1"), m("ERROR t2"), m("ERROR t3")],
                  owner(["./tr/"], ["Tr"]))


# --- a line of several megabytes with the keyword at its end ----------------

LONG_LINE = b"".join(b"%07d," % i for i in range(400_000)) + b" fatal ERROR at the end"


def long_setup(wd, t):
    write_new(wd / "long" / "app.log", b"start\n")


def long_drive(p, wd, t):
    n = notice(t.path("long", "app.log"))
    p.wait_line(n)
    append(wd / "long" / "app.log", LONG_LINE + b"\nshort ERROR after it\n")
    m1 = match("Long", "ERROR", LONG_LINE)
    m2 = match("Long", "ERROR", "short ERROR after it")
    p.wait_line(m2)
    return Expect([n, m1, m2], owner([t.path("long", "")], ["Long"]))


# --- a directory as the newest match ----------------------------------------

def dir_setup(wd, t):
    write_new(wd / "dir" / "app1.log", b"", mtime=NOW - 100)


def dir_drive(p, wd, t):
    d = wd / "dir"
    n1, n2, n3 = (notice(t.path("dir", f"app{i}.log")) for i in (1, 2, 3))
    p.wait_line(n1)
    (d / "app2.log").mkdir()
    os.utime(d / "app2.log", (time.time() - 50, time.time() - 50))
    p.wait_line(n2)
    write_new(d / "app3.log", b"ERROR pre3\n")   # new since the last poll: read whole
    m3 = match("Dir", "ERROR", "ERROR pre3")
    p.wait_line(m3)
    append(d / "app3.log", "ERROR d3\n")
    m = match("Dir", "ERROR", "ERROR d3")
    p.wait_line(m)
    return Expect([n1, n2, n3, m3, m], owner([t.path("dir", "")], ["Dir"]),
                  history=[t.path("dir", "app1.log"), t.path("dir", "app2.log")])


# --- equal modification times: the first in byte order wins ----------------

T0 = int(NOW) - 1000


def eq_setup(wd, t):
    write_new(wd / "eq" / "app2.log", b"", mtime=T0)
    write_new(wd / "eq" / "app1.log", b"", mtime=T0)


def eq_drive(p, wd, t):
    a2 = wd / "eq" / "app2.log"
    n1, n2 = notice(t.path("eq", "app1.log")), notice(t.path("eq", "app2.log"))
    p.wait_line(n1)
    os.utime(a2, (T0 + 50, T0 + 50))
    p.wait_line(n2)
    os.utime(a2, (T0, T0))        # equal again: back to app1
    p.wait_line(n1, count=2)
    os.utime(a2, (T0 + 50, T0 + 50))
    p.wait_line(n2, count=2)
    append(a2, "ERROR eq\n")
    m = match("Eq", "ERROR", "ERROR eq")
    p.wait_line(m)
    # Each path left is recorded once, however often it is left.
    return Expect([n1, n2, n1, n2, m], owner([t.path("eq", "")], ["Eq"]),
                  history=[t.path("eq", "app1.log"), t.path("eq", "app2.log")])


# --- letter case: in names matched by a wildcard, and of the keyword --------

def case_setup(wd, t):
    d = wd / "case"
    write_new(d / "app1.log", b"", mtime=NOW - 100)
    for name in ("APP2.log", "App3.log", "app4.LOG"):   # newer, never matched
        write_new(d / name, b"ERROR\n", mtime=NOW + 1000)


def case_drive(p, wd, t):
    d = wd / "case"
    n = notice(t.path("case", "app1.log"))
    p.wait_line(n)
    append(d / "APP2.log", "ERROR in APP2\n")
    append(d / "app1.log", "ERROR lower\nan Error\nJVM: Out of Memory\n")
    m1, m2 = match("Case", "eRRor", "ERROR lower"), match("Case", "eRRor", "an Error")
    m3 = match("Case", "out OF memory", "JVM: Out of Memory")
    p.wait_line(m3)
    return Expect([n, m1, m2, m3], owner([t.path("case", "")], ["Case"]))


def lit_setup(wd, t):
    write_new(wd / "lit" / "app1.log", b"")


def lit_drive(p, wd, t):
    # The literal part of a pattern is looked up by the file system's own
    # rules: Windows finds "lit" for "LIT", a POSIX file system does not.
    if not t.wine:
        return Expect([], owner([t.path("LIT", ""), t.path("lit", "")], ["Lit"]))
    n = notice(t.path("LIT", "app1.log"))
    p.wait_line(n)
    append(wd / "lit" / "app1.log", "ERROR lit\n")
    m = match("Lit", "ERROR", "ERROR lit")
    p.wait_line(m)
    return Expect([n, m], owner([t.path("LIT", ""), t.path("lit", "")], ["Lit"]))


# --- two identical task lines on one file -----------------------------------

def twin_setup(wd, t):
    write_new(wd / "twin" / "app1.log", b"ERROR before\n")


def twin_drive(p, wd, t):
    n = notice(t.path("twin", "app1.log"))
    p.wait_line(n, count=2)
    append(wd / "twin" / "app1.log", "ERROR twin\n")
    m = match("Twin", "ERROR", "ERROR twin")
    p.wait_line(m, count=2)
    return Expect([n, n, m, m], owner([t.path("twin", "")], ["Twin"]))


# --- the current file deleted while another file matches --------------------

def del_setup(wd, t):
    write_new(wd / "del" / "app1.log", b"".join(b"old info line %03d\n" % i for i in range(6)),
              mtime=NOW - 100)
    write_new(wd / "del" / "app2.log", b"", mtime=NOW - 50)


def del_drive(p, wd, t):
    d = wd / "del"
    n1, n2 = notice(t.path("del", "app1.log")), notice(t.path("del", "app2.log"))
    m = lambda line: match("Del", "ERROR", line)
    p.wait_line(n2)
    append(d / "app2.log", "ERROR x\n")
    p.wait_line(m("ERROR x"))
    os.remove(d / "app2.log")
    p.wait_line(n1)
    # With no match left the task keeps trying its path; a shorter file
    # appearing there is read from its beginning. The sync line ends the
    # polls that saw app1.log; the next listing after the removal finds
    # nothing.
    y = sync(p, d / "app1.log", "Del", "ERROR y")
    watch = DirWatch(d)
    try:
        os.remove(d / "app1.log")
        watch.wait_listed(t.timeout, "a poll of Del without a match")
    finally:
        watch.close()
    write_new(d / "app1.log", b"ERROR back\n")
    p.wait_line(m("ERROR back"))
    return Expect([n2, m("ERROR x"), n1, y, m("ERROR back")], owner([t.path("del", "")], ["Del"]),
                  history=[t.path("del", "app2.log")])


# --- keyword lowercase forms beyond ASCII -----------------------------------

KELVIN_LINE = "temp 3 \u212aELVIN"       # with the Kelvin sign
UNI_LINES = [KELVIN_LINE, "zero KELVIN", "visit ISTANBUL now", "ΟΔΟΣ closed", "Straße 5"]
UNI_TASKS = [
    # (task, keywords field, expected (keyword, line) in order)
    ("UK", "kelvin", [("kelvin", KELVIN_LINE), ("kelvin", "zero KELVIN")]),
    ("UKs", "\u212aELVIN", [("\u212aELVIN", KELVIN_LINE), ("\u212aELVIN", "zero KELVIN")]),
    ("UI", "\u0130stanbul", [("\u0130stanbul", "visit ISTANBUL now")]),   # U+0130 -> i
    ("USf", "οδος,closed", [("closed", "ΟΔΟΣ closed")]),     # final sigma never matches Σ
    ("USc", "ΟΔΟΣ", [("ΟΔΟΣ", "ΟΔΟΣ closed")]),              # Σ -> σ
    ("USS", "STRA\u1e9eE", [("STRA\u1e9eE", "Straße 5")]),  # U+1E9E -> ß
]


def uni_setup(wd, t):
    write_new(wd / "uni" / "app.log", b"")


def uni_drive(p, wd, t):
    n = notice(t.path("uni", "app.log"))
    p.wait_line(n, count=len(UNI_TASKS))
    append(wd / "uni" / "app.log", "".join(ln + "\n" for ln in UNI_LINES).encode())
    expects = [Expect([n] * len(UNI_TASKS), owner([t.path("uni", "")]))]
    for task, _, found in UNI_TASKS:
        ms = [match(task, kw, line) for kw, line in found]
        p.wait_line(ms[-1])
        expects.append(Expect(ms, owner(tasks=[task])))
    return expects


# --- patterns that must not match -------------------------------------------

def bad_setup(wd, t):
    write_new(wd / "mal" / "app1.log", b"")
    write_new(wd / "mal" / "app[1.log", b"")
    write_new(wd / "star" / "a.log", b"", mtime=NOW - 100)
    write_new(wd / "star" / "sub" / "b.log", b"", mtime=NOW + 1000)


def bad_drive(p, wd, t):
    # "**" is one star: it does not descend into star/sub.
    n = notice(t.path("star", "a.log"))
    p.wait_line(n)
    return Expect([n], owner([t.path("mal", ""), t.path("star", "")], ["Bad", "Star"]))


# --- a wildcard in a directory element ---------------------------------------

def walk_setup(wd, t):
    write_new(wd / "walk" / "a" / "app.log", b"", mtime=NOW - 100)
    write_new(wd / "walk" / "b" / "app.log", b"", mtime=NOW - 50)
    write_new(wd / "walk" / "c" / "other.log", b"", mtime=NOW + 1000)


def walk_drive(p, wd, t):
    n = notice(t.path("walk", "b", "app.log"))
    p.wait_line(n)
    append(wd / "walk" / "b" / "app.log", "ERROR walked\n")
    m = match("Walk", "ERROR", "ERROR walked")
    p.wait_line(m)
    return Expect([n, m], owner([t.path("walk", "")], ["Walk"]))


# --- a match whose status cannot be read is not ranked -----------------------

def dangling_setup(wd, t):
    write_new(wd / "dang" / "app1.log", b"", mtime=NOW - 100)
    # Newer by its own time, but its target does not exist. (Wine does not
    # list dangling links at all, which gives the same result.)
    os.symlink("missing-target.log", wd / "dang" / "app2.log")


def dangling_drive(p, wd, t):
    n = notice(t.path("dang", "app1.log"))
    p.wait_line(n)
    append(wd / "dang" / "app1.log", "ERROR still here\n")
    m = match("Dang", "ERROR", "ERROR still here")
    p.wait_line(m)
    return Expect([n, m], owner([t.path("dang", "")], ["Dang"]))


# --- an absolute pattern, and a pattern with "." and ".." -------------------

def abs_setup(wd, t):
    write_new(wd / "abs" / "app1.log", b"")
    write_new(wd / "dd" / "app1.log", b"")
    (wd / "sub").mkdir()


def abs_drive(p, wd, t):
    # A root is joined without doubling its separator; "." and ".." are
    # cleaned out of expanded paths.
    root_path = str(wd / "abs" / "app1.log").replace("/", t.sep)
    na, nd = notice(root_path), notice(t.path("dd", "app1.log"))
    p.wait_line(na)
    p.wait_line(nd)
    append(wd / "abs" / "app1.log", "ERROR abs\n")
    append(wd / "dd" / "app1.log", "ERROR dd\n")
    ma, md = match("Abs", "ERROR", "ERROR abs"), match("Dots", "ERROR", "ERROR dd")
    p.wait_line(ma)
    p.wait_line(md)
    return [Expect([na, ma], owner([str(wd / "abs").replace("/", t.sep) + t.sep], ["Abs"])),
            Expect([nd, md], owner([t.path("dd", "")], ["Dots"]))]


# --- two tasks reaching one file under different path texts -----------------

def tx_setup(wd, t):
    write_new(wd / "tx" / "app1.log", b"", mtime=NOW - 100)


def tx_drive(p, wd, t):
    rel = lambda name: t.path("tx", name)
    absolute = lambda name: str(wd / "tx" / name).replace("/", t.sep)
    p.wait_line(notice(rel("app1.log")))
    p.wait_line(notice(absolute("app1.log")))
    write_new(wd / "tx" / "app2.log", b"")
    p.wait_line(notice(rel("app2.log")))
    p.wait_line(notice(absolute("app2.log")))
    # History compares texts: the file left is recorded under each of them.
    return [Expect([notice(rel("app1.log")), notice(rel("app2.log"))], owner([rel("")]),
                   history=[rel("app1.log")]),
            Expect([notice(absolute("app1.log")), notice(absolute("app2.log"))],
                   owner([absolute("")]), history=[absolute("app1.log")])]


SCENARIOS = [
    Scenario("tail-reading", "Tail | tail/app*.log | ERROR\n", tail_setup, tail_drive),
    Scenario("file-appears-later", f"Late | {LATE}/app*.log | ERROR\n", late_setup, late_drive),
    Scenario("rotation-to-new-name", "Rot | ./rot/app*.log | ERROR\n", rot_setup, rot_drive),
    Scenario("rename-away-recreate", "Re | re/app*.log | ERROR\n", re_setup, re_drive),
    Scenario("truncation-plain-pattern", "Tr | ./tr/app.log | ERROR\n", tr_setup, tr_drive),
    Scenario("multi-megabyte-line", "Long | long/app*.log | ERROR\n", long_setup, long_drive),
    Scenario("directory-newest", "Dir | dir/app*.log | ERROR\n", dir_setup, dir_drive),
    Scenario("equal-mtimes", "Eq | eq/app*.log | ERROR\n", eq_setup, eq_drive),
    Scenario("letter-case", "Case | case/app*.log | eRRor, out OF memory\n", case_setup, case_drive),
    Scenario("literal-part-case", "Lit | LIT/app*.log | ERROR\n", lit_setup, lit_drive),
    Scenario("two-identical-tasks", "Twin | twin/app*.log | ERROR\n" * 2, twin_setup, twin_drive),
    Scenario("current-file-deleted", "Del | del/app*.log | ERROR\n", del_setup, del_drive),
    Scenario("unicode-keywords",
             "".join(f"{task} | uni/app*.log | {kws}\n" for task, kws, _ in UNI_TASKS),
             uni_setup, uni_drive),
    Scenario("non-matching-patterns",
             "Bad | mal/app[1.log | ERROR\nStar | star/**.log | ERROR\n", bad_setup, bad_drive),
    Scenario("wildcard-directory", "Walk | walk/*/app.log | ERROR | a fourth field\n", walk_setup, walk_drive),
    Scenario("dangling-link", "Dang | dang/app*.log | ERROR\n", dangling_setup, dangling_drive),
    Scenario("absolute-and-dotted-patterns",
             "Abs | {wd}/abs/app*.log | ERROR\nDots | sub/../dd/./app*.log | ERROR\n",
             abs_setup, abs_drive),
    Scenario("one-file-two-path-texts",
             "TxA | tx/app*.log | ERROR\nTxB | {wd}/tx/app*.log | ERROR\n", tx_setup, tx_drive),
]


@pytest.fixture(scope="module")
def shared(target, tmp_path_factory):
    from harness import Brantle
    wd = tmp_path_factory.mktemp("watcher")
    for sc in SCENARIOS:
        sc.setup(wd, target)
    # CR LF line ends, a comment and blank lines: the same tasks as with LF.
    tasks = "# scenarios, one directory each\n\n" + "".join(sc.tasks for sc in SCENARIOS)
    tasks = tasks.replace("{wd}", str(wd))
    (wd / "tasks.txt").write_bytes(tasks.replace("\n", "\r\n").encode())
    p = Brantle(target, wd).start()
    run = SharedRun(p, SCENARIOS)
    try:
        run.drive_all()
        run.wait_records()  # one missing for good: test_alert_records_match_console_lines
    finally:
        p.stop()
    return run


@pytest.mark.parametrize("name", [sc.name for sc in SCENARIOS])
def test_scenario(shared, name):
    shared.check_scenario(name)


def test_whole_output_is_expected(shared):
    shared.check_whole_output()


def test_nothing_on_stderr(shared):
    assert shared.proc.stderr_lines() == []
    assert shared.proc.proc.returncode != 66, "sanitizer reported an error"


def test_alert_records_match_console_lines(shared):
    shared.check_records_follow_matches((shared.proc.workdir / "alerts.log").read_bytes())


def test_history_records_each_left_file_once(shared):
    data = (shared.proc.workdir / "history.dat").read_bytes()
    lines = data.decode().split("\n")
    assert lines[-1] == "" and "\r" not in data.decode()
    lines = lines[:-1]
    assert not shared.errors, f"scenarios failed: {sorted(shared.errors)}"
    want = shared.history()
    assert sorted(lines) == sorted(h for hist in want for h in hist)
    for hist in want:
        assert [ln for ln in lines if ln in hist] == hist
