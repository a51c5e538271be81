"""A line without end: a writer that never ends its line, or a binary file
the pattern matches.  Whatever its length, the program holds at most its
first 10 MiB, reads each of its bytes once however many polls it takes to
come, searches it whole, and prints and records its first part with a mark
that says how many bytes were left out."""

from harness import (BANNER, START, DirWatch, append, match, notice, parse_records, record_body, wait_file,
                     write_new)

MIB = 1 << 20
BOUND = 10 * MIB


def test_an_unfinished_line_in_pieces_is_shown_in_part(run, tmp_path, target):
    logs = tmp_path / "logs"
    write_new(logs / "app.log", b"")
    p = run(tasks="Big | logs/app*.log | ERROR\n")
    n = notice(target.path("logs", "app.log"))
    p.wait_line(n)
    # 64 MiB without a line feed, in four pieces, each read by a poll of its
    # own (the read comes after the poll's listing, which came after the
    # piece was written).
    body = b"giant-start " + b"." * (64 * MIB - 12)
    piece = 16 * MIB
    for i in range(0, len(body), piece):
        append(logs / "app.log", body[i:i + piece])
        watch = DirWatch(logs)
        try:
            watch.wait_listed(target.timeout, f"a poll after {i + piece} bytes")
        finally:
            watch.close()
    append(logs / "app.log", b" ERROR giant-end\nafter ERROR\n")
    line = body + b" ERROR giant-end"
    shown = line[:BOUND] + b"... [%d bytes left out]" % (len(line) - BOUND)
    ms = [match("Big", "ERROR", shown), match("Big", "ERROR", "after ERROR")]
    p.wait_line(ms[1])
    assert p.lines() == [BANNER, START["en"], n] + ms
    data = wait_file(tmp_path / "alerts.log", lambda d: (d or b"").count(b"\n") >= 2, target.timeout,
                     "two records")
    recs = parse_records(data)
    assert [r[3:] for r in recs] == [(b"Big", b"ERROR", shown), (b"Big", b"ERROR", b"after ERROR")]
    assert data.endswith(record_body("Big", "ERROR", "after ERROR"))
