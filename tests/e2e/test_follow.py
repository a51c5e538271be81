"""A task follows a file, not a name, through every kind of rotation.

Each row is a scenario of one shared process (see scenarios.py), and the
whole output must be exactly the rows' lines: a line reported twice, a line
lost or a stray notice fails. Where a row must know that a poll has just
happened, it writes a line and waits for its report ("sync"): the next poll
of that task is then about two seconds away, time enough to rotate. A line
written after the sync and before a rotation is one written after the task's
last look, which is the line rotations used to lose. Each row ends with a
sync line of each of its tasks: one more poll, in which nothing else came.
"""

import os
import time

import pytest

from harness import DirWatch, append, match, notice, write_new
from scenarios import (Expect, Scenario, run_shared, sync, sync_all,  # noqa: F401
                       test_history_records_each_left_file_once,
                       test_nothing_on_stderr, test_whole_output_is_expected)
from test_rotation import LOGROTATE, NOW, logrotate, owner


def started(p, shown):
    """Waits for the task's first notice, of the path as the program shows it."""
    n = notice(shown)
    p.wait_line(n)
    return n


# --- renamed to a name the pattern matches, nothing made in its place -------
# The application still writes to it (a daemon that reopens its log only on a
# signal): the task goes on with the same file under its new name, from its
# offset, so nothing is read twice.

def ren_setup(wd, t):
    write_new(wd / "ren" / "app.log", b"ERROR before start-up\n")


def ren_drive(p, wd, t):
    d = wd / "ren"
    n0 = started(p, t.path("ren", "app.log"))
    m = lambda line: match("Ren", "ERROR", line)
    one = sync(p, d / "app.log", "Ren", "ERROR one")
    append(d / "app.log", "ERROR after the last poll\n")
    os.rename(d / "app.log", d / "app.log.1")
    append(d / "app.log.1", "ERROR written to the renamed file\n")
    n1 = notice(t.path("ren", "app.log.1"))
    p.wait_line(m("ERROR written to the renamed file"))
    # The application reopens its log: a new file, read from its start.
    write_new(d / "app.log", b"ERROR first words of the new file\n")
    n2 = notice(t.path("ren", "app.log"))
    p.wait_line(m("ERROR first words of the new file"))
    last = sync(p, d / "app.log", "Ren", "ERROR last")
    return Expect([n0, one, n1, m("ERROR after the last poll"), m("ERROR written to the renamed file"),
                   n2, m("ERROR first words of the new file"), last],
                  owner([t.path("ren", "")], ["Ren"]),
                  history=[t.path("ren", "app.log"), t.path("ren", "app.log.1")])


# --- renamed away out of the pattern, a new file made at once ---------------

def rc_setup(wd, t):
    write_new(wd / "rc" / "app.log", b"ERROR before start-up\n")


def rc_drive(p, wd, t):
    d = wd / "rc"
    n = started(p, "rc/app.log")
    m = lambda line: match("Rc", "ERROR", line)
    one = sync(p, d / "app.log", "Rc", "ERROR one")
    append(d / "app.log", "ERROR last words of the old file\n")
    os.rename(d / "app.log", d / "app.log.1")
    write_new(d / "app.log", b"ERROR first words of the new file\n" + b"info\n" * 20)
    p.wait_line(m("ERROR first words of the new file"))
    last = sync(p, d / "app.log", "Rc", "ERROR last")
    return Expect([n, one, m("ERROR last words of the old file"), m("ERROR first words of the new file"), last],
                  owner(["rc/"], ["Rc"]))


# --- a daemon renamed away, written to for a while, then a new file ---------

def dm_setup(wd, t):
    write_new(wd / "dm" / "app.log", b"ERROR before start-up\n")


def dm_drive(p, wd, t):
    d = wd / "dm"
    n = started(p, "dm/app.log")
    m = lambda line: match("Dm", "ERROR", line)
    one = sync(p, d / "app.log", "Dm", "ERROR one")
    os.rename(d / "app.log", d / "app.log.1")
    # Nothing under the followed name for a few polls: the renamed file is
    # read where it is.
    s1 = sync(p, d / "app.log.1", "Dm", "ERROR still written to the old file")
    s2 = sync(p, d / "app.log.1", "Dm", "ERROR and again")
    append(d / "app.log.1", "ERROR its last line\n")
    write_new(d / "app.log", b"ERROR reopened\n")
    p.wait_line(m("ERROR reopened"))
    last = sync(p, d / "app.log", "Dm", "ERROR last")
    return Expect([n, one, s1, s2, m("ERROR its last line"), m("ERROR reopened"), last],
                  owner(["dm/"], ["Dm"]))


# --- logrotate: create with and without dated names, dated names alone ------

def lr_setup(wd, t):
    for name in ("lrn", "lrdc", "lrd", "lrt", "lrtd"):
        write_new(wd / name / "app.log", b"ERROR before start-up\n")


def lr_create(p, wd, t, name, task, shown, options):
    """logrotate with "create": the task stays on app.log; what was written
    to the old file after the last poll is read once, where logrotate put
    it, then the new file from its start. With "copytruncate" the same: the
    copy holds the bytes read before the offset, and is read on from there
    (only what is written between the copy and the cut is lost)."""
    log = wd / name / "app.log"
    n = started(p, shown)
    m = lambda line: match(task, "ERROR", line)
    one = sync(p, log, task, "ERROR before rotation")
    append(log, "ERROR just before rotation\n")
    logrotate(wd, name, options)
    append(log, "ERROR right after rotation\n")
    p.wait_line(m("ERROR right after rotation"))
    return Expect([n, one, m("ERROR just before rotation"), m("ERROR right after rotation")],
                  owner([name + "/", name + "\\"], [task]))


def lr_dated_alone(p, wd, t):
    """dateext without create: app.log becomes app-<date>.log, a name the
    pattern matches, and nothing is made in its place until the application
    writes again. The task follows the file to its new name."""
    d = wd / "lrd"
    task = "Dated"
    n0 = started(p, t.path("lrd", "app.log"))
    m = lambda line: match(task, "ERROR", line)
    one = sync(p, d / "app.log", task, "ERROR before rotation")
    append(d / "app.log", "ERROR just before rotation\n")
    logrotate(wd, "lrd", ["dateext", "dateformat -%Y%m%d-%s", "extension .log", "rotate 5"])
    dated = [f for f in os.listdir(d) if f.startswith("app-")]
    assert len(dated) == 1, dated
    n1 = notice(t.path("lrd", dated[0]))
    p.wait_line(m("ERROR just before rotation"))
    append(d / "app.log", "ERROR in the new app.log\n")
    n2 = notice(t.path("lrd", "app.log"))
    p.wait_line(m("ERROR in the new app.log"))
    return Expect([n0, one, n1, m("ERROR just before rotation"), n2, m("ERROR in the new app.log")],
                  owner([t.path("lrd", "")], [task]),
                  history=[t.path("lrd", "app.log"), t.path("lrd", dated[0])])


def lr_drive(p, wd, t):
    if not LOGROTATE:
        raise AssertionError("logrotate is not installed (tools/install-deps.sh installs it)")
    dated = ["dateext", "dateformat -%Y%m%d-%s", "extension .log", "rotate 5"]
    rows = [lr_create(p, wd, t, "lrn", "Numbered", "lrn/app.log", ["create", "rotate 5"]),
            lr_create(p, wd, t, "lrdc", "DatedCreate", t.path("lrdc", "app.log"), ["create"] + dated),
            lr_dated_alone(p, wd, t),
            lr_create(p, wd, t, "lrt", "Copy", "lrt/app.log", ["copytruncate", "rotate 5"]),
            lr_create(p, wd, t, "lrtd", "DatedCopy", t.path("lrtd", "app.log"), ["copytruncate"] + dated)]
    tasks = {"lrn": "Numbered", "lrdc": "DatedCreate", "lrd": "Dated", "lrt": "Copy", "lrtd": "DatedCopy"}
    lasts = sync_all(p, [(wd / name / "app.log", task, "ERROR last") for name, task in tasks.items()])
    for row, last in zip(rows, lasts):
        row.lines.append(last)
    return rows


# --- three new files between two polls ---------------------------------------

def burst_setup(wd, t):
    write_new(wd / "burst" / "app-000.log", b"ERROR before start-up\n", mtime=NOW - 100)


def burst_drive(p, wd, t):
    d = wd / "burst"
    n0 = started(p, t.path("burst", "app-000.log"))
    one = sync(p, d / "app-000.log", "Burst", "ERROR one")
    now = time.time()
    want = [n0, one]
    for i in (1, 2, 3):
        name = f"app-00{i}.log"
        write_new(d / name, f"ERROR in file {i}\n".encode(), mtime=now + i * 0.01)
        want += [notice(t.path("burst", name)), match("Burst", "ERROR", f"ERROR in file {i}")]
    p.wait_line(want[-1])
    want.append(sync(p, d / "app-003.log", "Burst", "ERROR last"))
    return Expect(want, owner([t.path("burst", "")], ["Burst"]),
                  history=[t.path("burst", f"app-00{i}.log") for i in (0, 1, 2)])


# --- a file that was among the matches becomes the newest -------------------
# The access and error logs of one application: the line that makes the
# error log the newest is the line the operator wants.

def two_logs(name):
    """The setup of an application's access log (followed) and its older
    error log in the directory name."""
    def setup(wd, t):
        write_new(wd / name / "access.log", b"", mtime=NOW - 100)
        write_new(wd / name / "error.log", b"ERROR long ago, never read\n", mtime=NOW - 200)
    return setup


ae_setup = two_logs("ae")


def ae_drive(p, wd, t):
    d = wd / "ae"
    n0 = started(p, t.path("ae", "access.log"))
    m = lambda line: match("Ae", "ERROR", line)
    one = sync(p, d / "access.log", "Ae", "ERROR one")
    # File times have the granularity of the kernel's clock tick: the sync
    # line may have been read in the poll that printed the notice, and an
    # append within the same tick would leave both logs equally recent
    # (then the first name wins). The access log's time goes back instead.
    os.utime(d / "access.log", (NOW - 50, NOW - 50))
    append(d / "error.log", "ERROR makes error.log the newest\n")
    n1 = notice(t.path("ae", "error.log"))
    p.wait_line(m("ERROR makes error.log the newest"))
    last = sync(p, d / "error.log", "Ae", "ERROR last")
    return Expect([n0, one, n1, m("ERROR makes error.log the newest"), last], owner([t.path("ae", "")], ["Ae"]),
                  history=[t.path("ae", "access.log")])


# --- a line that leaves an older match as recent as the followed file ---------
# File times have the granularity of the kernel's clock tick: a line appended
# to the error log in the tick of the access log's last line leaves both
# equally recent, and the access log, first by name, stays the newest. That
# line is still read, once the error log is the newest.

tie_setup = two_logs("tie")


def tie_drive(p, wd, t):
    d = wd / "tie"
    n0 = started(p, t.path("tie", "access.log"))
    m = lambda line: match("Tie", "ERROR", line)
    one = sync(p, d / "access.log", "Tie", "ERROR one")
    append(d / "error.log", "ERROR in the access log's tick\n")
    same = os.stat(d / "access.log").st_mtime_ns
    os.utime(d / "error.log", ns=(same, same))
    # A poll sees both equally recent, and stays with the access log.
    watch = DirWatch(d)
    try:
        watch.wait_listed(t.timeout, "a poll of Tie with both logs equally recent")
    finally:
        watch.close()
    append(d / "error.log", "ERROR makes error.log the newest\n")
    later = same + 10**9
    os.utime(d / "error.log", ns=(later, later))
    n1 = notice(t.path("tie", "error.log"))
    p.wait_line(m("ERROR makes error.log the newest"))
    last = sync(p, d / "error.log", "Tie", "ERROR last")
    return Expect([n0, one, n1, m("ERROR in the access log's tick"), m("ERROR makes error.log the newest"), last],
                  owner([t.path("tie", "")], ["Tie"]), history=[t.path("tie", "access.log")])


# --- moved to another directory -----------------------------------------------

def mv_setup(wd, t):
    write_new(wd / "mv" / "app.log", b"ERROR before start-up\n")
    (wd / "mv" / "away").mkdir()


def mv_drive(p, wd, t):
    d = wd / "mv"
    n = started(p, "mv/app.log")
    m = lambda line: match("Mv", "ERROR", line)
    one = sync(p, d / "app.log", "Mv", "ERROR one")
    append(d / "app.log", "ERROR written just before the move\n")
    os.rename(d / "app.log", d / "away" / "app.log")
    write_new(d / "app.log", b"ERROR in the new file\n")
    p.wait_line(m("ERROR in the new file"))
    # Moved to another directory, the file is read on to its end: on POSIX
    # through the handle kept open from the last read, on Windows found by
    # its file ID, which names it anywhere on its volume.
    moved = [m("ERROR written just before the move")]
    last = sync(p, d / "app.log", "Mv", "ERROR last")
    return Expect([n, one] + moved + [m("ERROR in the new file"), last], owner(["mv/"], ["Mv"]))


# --- a chain of renames while the renamed log is still written ---------------
# logrotate's numbered rotation, twice, with a daemon that reopens late: the
# log renamed to .1 is still written after the new log was made, and the
# next rotation renames .1 to .2 and the new log to .1 before the daemon
# has reopened. Each chain is placed between two polls (after a sync line).
# Every line is read once, whether the pattern matches the rotated names or
# not, and no notice comes: the newest match is app.log throughout.

def chain_setup(wd, t):
    for name in ("chain", "chainall"):
        write_new(wd / name / "app.log", b"ERROR before start-up\n")


def chain_drive(p, wd, t, name, task, shown):
    d = wd / name
    n = started(p, shown)
    m = lambda line: match(task, "ERROR", line)
    one = sync(p, d / "app.log", task, "ERROR one")
    # The first rotation: the daemon writes on to app.log.1, and another
    # writer (or the daemon, reopened early) to the new app.log.
    os.rename(d / "app.log", d / "app.log.1")
    append(d / "app.log.1", "ERROR a2 in the renamed log\n")
    write_new(d / "app.log", b"ERROR b1 in the new log\n")
    p.wait_line(m("ERROR b1 in the new log"))
    # The second, right after that poll: a late write to .1, then the chain.
    append(d / "app.log.1", "ERROR a3 written late to app.log.1\n")
    os.rename(d / "app.log.1", d / "app.log.2")
    os.rename(d / "app.log", d / "app.log.1")
    write_new(d / "app.log", b"")
    p.wait_line(m("ERROR a3 written late to app.log.1"))
    # The daemon writes once more to its renamed log, now app.log.2, then
    # reopens. (The reopen waits for that line: under Wine a line appended
    # to the file left in the same poll interval as the reopen's first line
    # is sometimes reported after it.) Where the pattern matches app.log.2,
    # that line would make it the newest for a poll, which under Wine comes
    # a poll late: the daemon reopens at once there.
    late = [m("ERROR a4 in app.log.2")] if name == "chain" else []
    if late:
        append(d / "app.log.2", "ERROR a4 in app.log.2\n")
        p.wait_line(late[0])
    append(d / "app.log", "ERROR c1 after the reopen\n")
    p.wait_line(m("ERROR c1 after the reopen"))
    last = sync(p, d / "app.log", task, "ERROR last")
    return Expect([n, one, m("ERROR a2 in the renamed log"), m("ERROR b1 in the new log"),
                   m("ERROR a3 written late to app.log.1")] + late + [m("ERROR c1 after the reopen"), last],
                  owner([name + "/", name + "\\"], [task]))


def chains_drive(p, wd, t):
    return [chain_drive(p, wd, t, "chain", "Chain", "chain/app.log"),
            chain_drive(p, wd, t, "chainall", "ChainAll", t.path("chainall", "app.log"))]


SCENARIOS = [
    Scenario("renamed-to-a-matching-name", "Ren | ren/app.log* | ERROR\n", ren_setup, ren_drive),
    Scenario("renamed-away-then-created", "Rc | rc/app.log | ERROR\n", rc_setup, rc_drive),
    Scenario("daemon-renamed-then-reopened", "Dm | dm/app.log | ERROR\n", dm_setup, dm_drive),
    Scenario("logrotate-create-dateext-dated-alone-and-copytruncate",
             "Numbered | lrn/app.log | ERROR\nDatedCreate | lrdc/app*.log | ERROR\nDated | lrd/app*.log | ERROR\n"
             "Copy | lrt/app.log | ERROR\nDatedCopy | lrtd/app*.log | ERROR\n",
             lr_setup, lr_drive),
    Scenario("three-new-files-between-two-polls", "Burst | burst/app-*.log | ERROR\n", burst_setup, burst_drive),
    Scenario("older-match-becomes-the-newest", "Ae | ae/*.log | ERROR\n", ae_setup, ae_drive),
    Scenario("older-match-as-recent-as-the-followed-file", "Tie | tie/*.log | ERROR\n", tie_setup, tie_drive),
    Scenario("moved-to-another-directory", "Mv | mv/app.log | ERROR\n", mv_setup, mv_drive),
    Scenario("rename-chain-between-two-polls",
             "Chain | chain/app.log | ERROR\nChainAll | chainall/app.log* | ERROR\n", chain_setup, chains_drive),
]


@pytest.fixture(scope="module")
def shared(target, tmp_path_factory):
    return run_shared(target, tmp_path_factory.mktemp("follow"), SCENARIOS)


@pytest.mark.parametrize("name", [sc.name for sc in SCENARIOS])
def test_follow(shared, name):
    shared.check_scenario(name)


# --- a deleted file's inode given to another file ----------------------------
# A process of its own: the inode must come free and be taken by this test's
# file, which other scenarios making files at the same time would prevent.

def test_identity_given_to_another_file(run, tmp_path, target):
    d = tmp_path / "reuse"
    write_new(d / "app.log", b"ERROR before start-up\n")
    p = run(tasks="Reuse | reuse/app.log | ERROR\n")
    m = lambda line: match("Reuse", "ERROR", line)
    n = started(p, "reuse/app.log")
    one = sync(p, d / "app.log", "Reuse", "ERROR one")
    read = (d / "app.log").read_bytes()
    ino = os.stat(d / "app.log").st_ino
    os.remove(d / "app.log")
    # The file system hands the freed inode to one of the next files made
    # (ext4 does, unless another process takes it first).
    reused = None
    made = []
    for i in range(400):
        f = d / f"other-{i}.txt"
        f.write_bytes(b"")
        made.append(f)
        if os.stat(f).st_ino == ino:
            reused = f
            break
    for f in made:
        if f != reused:
            f.unlink()
    if reused is None:
        pytest.skip("the file system did not hand the freed inode on")
    # Under a name the task does not follow, and longer than what was read
    # of the old file: found by the inode alone it would be read on from the
    # offset. It starts with the very bytes read, so that only the birth
    # time, part of a POSIX identity, tells it apart. Under Wine a file index
    # is the bare inode number (Windows's own carry a sequence number), so
    # there the bytes must differ for the fingerprint to tell.
    start = b"ERROR from another file, never read\n" * 8 if target.wine else read
    reused.write_bytes(start + b"ERROR after the bytes read, never read\n")
    write_new(d / "app.log", b"ERROR in the new file\n")
    p.wait_line(m("ERROR in the new file"))
    last = sync(p, d / "app.log", "Reuse", "ERROR last")  # another poll: nothing else came
    assert [ln for ln in p.lines() if b"[Reuse]" in ln or b"reuse" in ln] == [n, one, m("ERROR in the new file"),
                                                                               last]
