"""The Windows build only: \\\\?\\ patterns, paths longer than MAX_PATH, names that
Win32 path rules would rewrite, a console handle open for writing only, and
what the exe says about itself (header, manifest, version information).

Every case here needs a Windows path form, a Windows console or the PE file
itself, none of which the POSIX build has.  Under Wine drive Z: is the Linux
root, so a Linux path /tmp/x is Z:\\tmp\\x.
"""

import os
import re
import select
import shutil
import struct
import subprocess
import time

import pytest

from harness import BANNER, START, append, match, notice, wait_file, write_new


@pytest.fixture
def win(target):
    if not target.wine:
        pytest.skip("Windows path forms, consoles and PE resources: the Windows build only")
    return target


def z(path):
    """The Windows name, under Wine, of a Linux path."""
    return "Z:" + str(path).replace("/", "\\")


def test_verbatim_patterns_clean_slashes_and_dot_elements(run, tmp_path, win):
    # Behind \\?\ the system takes "/", "." and ".." as ordinary names: the
    # literal part must be cleaned before it is listed.
    logs = tmp_path / "logs"
    write_new(logs / "app1.log", b"old ERROR\n")
    (tmp_path / "x").mkdir()
    root = "\\\\?\\" + z(tmp_path)
    slashes = "\\\\?\\Z:" + str(tmp_path)
    tasks = {
        "Slashes": slashes + "/logs/app*.log",
        "Dots": root + "\\x\\..\\logs\\.\\app*.log",
        "NoOtherWildcard": slashes + "/x/../logs/app1.log",
    }
    p = run(tasks="".join(f"{n} | {pat} | ERROR\n" for n, pat in tasks.items()))
    shown = root + "\\logs\\app1.log"
    p.wait_lines_count(lambda ln: ln == notice(shown), 3, what="three notices")
    append(logs / "app1.log", "new ERROR\n")
    for name in tasks:
        p.wait_line(match(name, "ERROR", "new ERROR"))
    assert sorted(p.lines()[2:]) == sorted([notice(shown)] * 3 + [
        match(n, "ERROR", "new ERROR") for n in tasks])


def test_log_with_a_full_path_over_300_characters(run, tmp_path, win):
    # Real Windows refuses such paths in their plain form; the program hands
    # them over as \\?\ full paths.  Wine has no limit, so this checks that the
    # conversion names the same file for every kind of pattern.
    parts = ["deep-%02d-%s" % (i, "d" * 60) for i in range(5)]
    rel = "/".join(parts)
    deep = tmp_path / rel
    write_new(deep / "app1.log", b"ERROR before\n")
    assert len(z(deep / "app1.log")) > 300
    tasks = {
        "RelWild": rel + "/app*.log",
        "RelPlain": rel + "/app1.log",
        "Absolute": z(deep) + "\\app*.log",
    }
    p = run(tasks="".join(f"{n} | {pat} | ERROR\n" for n, pat in tasks.items()))
    shown = {
        "RelWild": rel.replace("/", "\\") + "\\app1.log",
        "RelPlain": rel + "/app1.log",
        "Absolute": z(deep) + "\\app1.log",
    }
    for path in shown.values():
        p.wait_line(notice(path))
    append(deep / "app1.log", "ERROR after\n")
    for name in tasks:
        p.wait_line(match(name, "ERROR", "ERROR after"))
    # A rotation: the long paths are recorded in history.dat as shown.
    write_new(deep / "app2.log", b"", mtime=time.time() + 5)
    p.wait_line(notice(rel.replace("/", "\\") + "\\app2.log"))
    p.wait_line(notice(z(deep) + "\\app2.log"))
    hist = wait_file(tmp_path / "history.dat", lambda c: c and c.count(b"\n") >= 2, win.timeout)
    assert sorted(hist.splitlines()) == sorted([shown["RelWild"].encode(), shown["Absolute"].encode()])
    records = (tmp_path / "alerts.log").read_bytes()
    assert records.count(b") ERROR after\n") == 3


def test_newer_name_with_a_trailing_dot_is_followed(run, tmp_path, win):
    # "app9.log." and "nul.log" are reached only through the \\?\ form: the
    # plain form drops the dot, or names the device NUL.
    logs = tmp_path / "logs"
    dev = tmp_path / "dev"
    write_new(logs / "app1.log", b"", mtime=time.time() - 100)
    write_new(dev / "a.log", b"", mtime=time.time() - 100)
    p = run(tasks="Dot | logs/app* | ERROR\nDevice | dev/*.log | ERROR\n")
    p.wait_line(notice("logs\\app1.log"))
    p.wait_line(notice("dev\\a.log"))
    write_new(logs / "app9.log.", b"ERROR before\n")
    write_new(dev / "nul.log", b"ERROR before\n")
    p.wait_line(notice("logs\\app9.log."))
    p.wait_line(notice("dev\\nul.log"))
    append(logs / "app9.log.", "ERROR in the dotted file\n")
    append(dev / "nul.log", "ERROR in nul.log\n")
    p.wait_line(match("Dot", "ERROR", "ERROR in the dotted file"))
    p.wait_line(match("Device", "ERROR", "ERROR in nul.log"))
    hist = wait_file(tmp_path / "history.dat", lambda c: c and c.count(b"\n") >= 2, win.timeout)
    assert sorted(hist.splitlines()) == [b"dev\\a.log", b"logs\\app1.log"]


def read_pty(master, proc, timeout):
    """Everything the program shows on the pseudo-terminal until it ends."""
    out = bytearray()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has gone
                break
            if not chunk:
                break
            out += chunk
        elif proc.poll() is not None:
            break
    return bytes(out)


def screen_text(raw):
    """The pty bytes without terminal control sequences and carriage returns."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[()][A-Z0-9]", b"", raw)
    return text.replace(b"\r", b"").decode("utf-8", "replace")


def test_console_handle_open_for_writing_only_shows_chinese(tmp_path, win):
    helper = win.exe.parent / "write_only_console.exe"
    if not helper.is_file():
        pytest.skip(f"{helper} is built by the Windows build")
    (tmp_path / "tasks.txt").write_bytes(b"")  # no task: banner, start message, exit 0
    env = win.base_env()
    env["LANG"] = "zh_CN.UTF-8"
    # zh_CN.UTF-8 is not a generated locale here, and Wine would then show its
    # console on the terminal in ASCII; LC_ALL makes that UTF-8, while LANG
    # still chooses the Chinese messages.
    env["LC_ALL"] = "C.UTF-8"
    master, slave = os.openpty()
    try:
        proc = subprocess.Popen(["wine", str(helper), "20", z(win.exe)], cwd=tmp_path, env=env,
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        slave = None
        raw = read_pty(master, proc, 60)
        rc = proc.wait(30)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    text = screen_text(raw)
    assert "could not" not in text, text
    # The premise: the handle lacks the read right that GetConsoleMode needs.
    assert "mode-query-failed" in text, text
    assert rc == 0, text
    assert BANNER.decode().strip() in text, text
    assert START["zh"].decode().strip() in text, text


def objdump():
    tool = shutil.which("x86_64-w64-mingw32-objdump")
    if tool is None:
        pytest.skip("x86_64-w64-mingw32-objdump (binutils-mingw-w64-x86-64) is needed")
    return tool


def rsrc_section(tool, exe):
    """The raw bytes of the exe's .rsrc section."""
    headers = subprocess.run([tool, "-h", str(exe)], capture_output=True, text=True,
                             check=True).stdout
    m = re.search(r"^\s*\d+\s+\.rsrc\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)",
                  headers, re.M)
    assert m, "the exe has no .rsrc section:\n" + headers
    size, offset = int(m.group(1), 16), int(m.group(2), 16)
    with open(exe, "rb") as f:
        f.seek(offset)
        return f.read(size)


def test_exe_header_manifest_and_version_information(win):
    tool = objdump()
    header = subprocess.run([tool, "-p", str(win.exe)], capture_output=True, text=True,
                            check=True).stdout
    fields = dict(re.findall(r"^(\w+)\s+(\S+)", header, re.M))
    assert (fields["MajorSubsystemVersion"], fields["MinorSubsystemVersion"]) == ("6", "1")
    assert fields["Subsystem"] == "00000003"  # console
    # System DLLs only: the service control manager and the event log are
    # in ADVAPI32 (the shell, for the data folder, is loaded by a service
    # only, at run time).
    assert sorted(set(re.findall(r"DLL Name: (\S+)", header))) == ["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"]

    rsrc = rsrc_section(tool, win.exe)
    start = rsrc.find(b"<?xml")
    assert start >= 0, "no manifest in .rsrc"
    manifest = rsrc[start:rsrc.find(b"</assembly>", start) + len(b"</assembly>")].decode()
    assert re.search(r"<ws2:longPathAware>\s*true\s*</ws2:longPathAware>", manifest)
    assert 'xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings"' in manifest
    os_ids = re.findall(r'<supportedOS Id="\{([0-9a-f-]+)\}"/>', manifest)
    assert os_ids == [
        "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  # 7
        "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  # 8
        "1f676c76-80e1-4239-95bb-83d0f6d0da78",  # 8.1
        "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",  # 10 and 11
    ]
    assert 'requestedExecutionLevel level="asInvoker"' in manifest

    # VS_FIXEDFILEINFO: the signature, then the structure version and the
    # file and product versions as (major << 16 | minor, patch << 16 | build).
    banner_version = re.search(rb" v(\d+)\.(\d+)\.(\d+) ", BANNER).groups()
    major, minor, patch = (int(x) for x in banner_version)
    fixed = rsrc.find(struct.pack("<I", 0xFEEF04BD))
    assert fixed >= 0, "no version information in .rsrc"
    _, _, fms, fls, pms, pls = struct.unpack_from("<6I", rsrc, fixed)
    want = ((major << 16) | minor, patch << 16)
    assert (fms, fls) == want and (pms, pls) == want

    def value(key):
        k = (key + "\0").encode("utf-16-le")
        i = rsrc.find(k)
        assert i >= 0, f"no {key} in the version information"
        i += len(k)
        i += (-i) % 4  # values start on a 32-bit boundary
        j = i
        while rsrc[j:j + 2] != b"\0\0":
            j += 2
        return rsrc[i:j].decode("utf-16-le")

    # The message table of the service's events: IDs 1 to 12 and 14, in
    # blocks of consecutive IDs, each text the event's own string ("%1"), in
    # UTF-16.
    blocks = [(1, 12), (14, 14)]
    table = rsrc.find(struct.pack("<III", len(blocks), *blocks[0]))
    assert table >= 0, f"no message table for event IDs {blocks} in .rsrc"
    for i, (low, high) in enumerate(blocks):
        assert struct.unpack_from("<II", rsrc, table + 4 + 12 * i) == (low, high), f"message table blocks: {i}"
        at = table + struct.unpack_from("<I", rsrc, table + 4 + 12 * i + 8)[0]
        for event_id in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", rsrc, at)
            assert flags == 1, f"event {event_id}: text not UTF-16"
            assert rsrc[at + 4:at + length].decode("utf-16-le").rstrip("\0\r\n") == "%1", event_id
            at += length

    version = ".".join(x.decode() for x in banner_version)
    assert value("FileVersion") == version
    assert value("ProductVersion") == version
    assert value("ProductName") == "brantle"
    assert value("OriginalFilename") == "brantle.exe"
    assert "log files" in value("FileDescription")
