"""When the program looks: every 5 seconds until a task has found a first
file, then every 2 seconds, each look reading all complete lines appended
since the one before. Measured from outside, by when console lines arrive;
the bounds leave room for a loaded machine and for Wine."""

import threading

from harness import START, DirWatch, append, match, notice


def batches(times, gap):
    """Groups arrival times into runs separated by more than gap seconds."""
    out = []
    for t in times:
        if out and t - out[-1][-1] <= gap:
            out[-1].append(t)
        else:
            out.append([t])
    return out


def test_polls_every_five_seconds_before_a_file_then_every_two(run, tmp_path, target):
    logs = tmp_path / "logs"
    logs.mkdir()
    watch = DirWatch(logs)
    try:
        p = run(tasks="Tick | logs/app*.log | tick\n")
        p.wait_line(START["en"])
        started = dict((ln, t) for t, ln in p.timed_lines())[START["en"]]
        # The first look, right after the start message, finds nothing; the
        # file exists from the end of its listing, well before the second
        # look, five seconds later.
        watch.wait_listed(target.timeout, "the first look")
    finally:
        watch.close()
    (logs / "app.log").write_bytes(b"")
    n = notice(target.path("logs", "app.log"))
    p.wait_line(n)
    found = dict((ln, t) for t, ln in p.timed_lines())[n]
    assert 4.0 <= found - started <= 5.0 + (3.5 if target.wine else 2.0), found - started

    # A line every 0.1 s for 9 s: the program reports them in bursts, one
    # burst per look, every line once and in order.
    count = 90
    stop = threading.Event()

    def writer():
        for i in range(count):
            append(logs / "app.log", b"tick %03d\n" % i)
            if stop.wait(0.1):
                return

    w = threading.Thread(target=writer)
    w.start()
    try:
        p.wait_lines_count(lambda ln: ln.startswith(b"  [MATCH]"), count, timeout=target.timeout + 10,
                           what="tick lines")
    finally:
        stop.set()
        w.join()
    ticks = [(t, ln) for t, ln in p.timed_lines() if ln.startswith(b"  [MATCH]")]
    assert [ln for _, ln in ticks] == [match("Tick", "tick", b"tick %03d" % i) for i in range(count)]
    bursts = batches([t for t, _ in ticks], gap=0.8)
    starts = [b[0] for b in bursts]
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    assert len(bursts) >= 4, gaps
    # The pause is 2 s after each look's work; a look costs little here.
    for g in gaps:
        assert 1.6 <= g <= (3.5 if target.wine else 2.8), gaps
