#!/usr/bin/python3
"""Checks the Windows installer.

    check_msi.py tables MSI          the tables, read with msitools
    check_msi.py wine MSI UPGRADE    installed, fed, restarted, stopped,
                                     removed and upgraded under Wine, in a
                                     prefix of its own

UPGRADE is the same package with a higher version (the caller builds it).
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def table(msi, name):
    """The rows of one table, as dicts by column name."""
    out = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"no table {name}: {out.stderr.strip()}")
    lines = out.stdout.replace("\r\n", "\n").split("\n")
    cols = lines[0].split("\t")
    return [dict(zip(cols, ln.split("\t"))) for ln in lines[3:] if ln]


def service_sid(name):
    d = hashlib.sha1(name.upper().encode("utf-16-le")).digest()
    return "S-1-5-80-" + "-".join(str(x) for x in struct.unpack("<5I", d))


def check_tables(msi):
    [svc] = table(msi, "ServiceInstall")
    want = {"Name": "brantle", "ServiceType": "16", "StartType": "2", "StartName": "NT SERVICE\\brantle",
            "Component_": "Program"}
    for k, v in want.items():
        if svc.get(k) != v:
            fail(f"ServiceInstall {k} is {svc.get(k)!r}, not {v!r}")
    if "Password" in svc and svc["Password"]:
        fail("a service password is stored in the package")
    [ctl] = table(msi, "ServiceControl")
    event = int(ctl["Event"])
    # start at install, stop at install and uninstall, delete at uninstall
    if event & 0x01 == 0 or event & 0x02 == 0 or event & 0x20 == 0 or event & 0x80 == 0:
        fail(f"ServiceControl events {event:#x}")
    [cfg] = table(msi, "MsiServiceConfig")
    if (cfg["Name"], cfg["ConfigType"], cfg["Argument"]) != ("brantle", "3", "1"):
        fail(f"MsiServiceConfig {cfg}: not delayed automatic start")
    [fa] = table(msi, "MsiServiceConfigFailureActions")
    if (fa["Actions"], fa["DelayActions"]) != ("1[~]1[~]1", "60000[~]60000[~]60000"):
        fail(f"failure actions {fa}: not a restart after one minute")
    seq = {r["Action"]: r for r in table(msi, "InstallExecuteSequence")}
    for action in ("InstallServices", "StartServices", "MsiConfigureServices", "RemoveExistingProducts"):
        if action not in seq:
            fail(f"InstallExecuteSequence lacks {action}")
    [lock] = table(msi, "MsiLockPermissionsEx")
    if (lock["LockObject"], lock["Table"]) != ("DATADIR", "CreateFolder"):
        fail(f"permissions set on {lock['LockObject']} ({lock['Table']}), not the data folder")
    aces = re.findall(r"\(([^)]*)\)", lock["SDDLText"])
    if not lock["SDDLText"].startswith("D:P"):
        fail("the data folder's permissions are inherited from %ProgramData%")
    granted = {a.split(";")[5]: a.split(";")[2] for a in aces}
    if granted != {"SY": "FA", "BA": "FA", service_sid("brantle"): "0x1301bf"}:
        fail(f"data folder permissions {granted}")
    if any(a.split(";")[0] != "A" or "OICI" not in a.split(";")[1] for a in aces):
        fail(f"an entry that is not an inherited grant: {aces}")
    comps = {r["Component"]: r for r in table(msi, "Component")}
    if int(comps["DataFolder"]["Attributes"]) & 16 == 0:
        fail("the data folder's component is not permanent: uninstall would remove it")
    dirs = {r["Directory"]: r for r in table(msi, "Directory")}
    if dirs["INSTALLDIR"]["Directory_Parent"] != "ProgramFiles64Folder":
        fail("not installed under Program Files (64-bit)")
    if dirs["DATADIR"]["Directory_Parent"] != "CommonAppDataFolder":
        fail("the data folder is not under %ProgramData%")
    files = sorted(r["FileName"].split("|")[-1] for r in table(msi, "File"))
    if files != ["LICENSE", "README.md", "brantle.exe"]:
        fail(f"files {files}")
    reg = {(r["Key"], r["Name"]): r["Value"] for r in table(msi, "Registry")}
    source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\brantle"
    if reg.get((source, "EventMessageFile")) != "[#brantle.exe]":
        fail("the event source does not point at the installed exe")
    if reg.get((source, "TypesSupported")) != "#7":
        fail("the event source's types")
    if reg.get(("SYSTEM\\CurrentControlSet\\Services\\brantle", "Environment")) != "[~]LANG=[LANG][~]":
        fail("the service's LANG is not set from the LANG property")
    props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    if "LANG" not in props.get("SecureCustomProperties", "").split(";"):
        fail("LANG is not a secure property")
    up = table(msi, "Upgrade")
    if not any(r["ActionProperty"] == "WIX_UPGRADE_DETECTED" for r in up):
        fail("no major upgrade row")
    if props.get("UpgradeCode", "").upper() != "{6F1D3C52-8A41-4E0B-9D7A-2B5C1E9F4A10}":
        fail(f"UpgradeCode changed: {props.get('UpgradeCode')}")
    print("msi tables: service as NT SERVICE\\brantle, delayed automatic start, restart after a minute, "
          "data folder for SYSTEM, administrators and the service only, event source, LANG, upgrade")

class Wine:
    """A Wine prefix of the check's own. msiexec works only in a Wine session
    of its own (run after the last one ended); between installs a console
    waiting for input keeps the session, since Wine ends a session when only
    its own processes are left, and the next command boots Wine again, which
    starts every automatic service, a stopped one included."""

    def __init__(self, root):
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(root / "wine"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        self.c = root / "wine" / "drive_c"
        self.keeper = None
        (root / "wine").mkdir(parents=True)

    def run(self, *args, timeout=180, check=True):
        r = subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            fail(f"wine {' '.join(args)} returned {r.returncode}: {r.stdout[-500:]!r}")
        return r

    def end_session(self):
        if self.keeper:
            self.keeper.kill()
            self.keeper.wait()
            self.keeper = None
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)

    def msiexec(self, *args):
        self.end_session()
        self.run("msiexec", *args)
        self.keeper = subprocess.Popen(["wine", "cmd.exe", "/c", "pause"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)

    def state(self):
        out = self.run("sc", "query", "brantle", check=False).stdout.decode(errors="replace")
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        return m.group(1) if m else None

    def processes(self):
        """The live brantle.exe processes of this prefix."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                cmd = Path(f"/proc/{pid}/cmdline").read_bytes()
                env = Path(f"/proc/{pid}/environ").read_bytes()
                stat = Path(f"/proc/{pid}/stat").read_text()
            except (OSError, ValueError):
                continue
            if b"brantle.exe" in cmd and b"WINEPREFIX=" + self.env["WINEPREFIX"].encode() in env \
                    and stat.split(")")[-1].split()[0] != "Z":
                found.append(pid)
        return found


def wait(pred, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.2)
    fail(f"timed out after {seconds} s waiting for {what}")


def step(what):
    print("msi under Wine: " + what, flush=True)


RECORD = re.compile(rb"\[\d\d:\d\d:\d\d\] \[[^]]*\] \([^)]*\) .*\n")
TASK = b"Svc | C:\\logs\\app*.log | ERROR\n"


def check_wine(msi, upgrade):
    root = Path(tempfile.mkdtemp(prefix="brantle-msi-"))
    w = Wine(root)
    try:
        w.run("wineboot", "-i")
        data = w.c / "ProgramData" / "brantle"
        prog = w.c / "Program Files" / "brantle"
        alerts = data / "alerts.log"

        step("installing")
        w.msiexec("/i", str(msi), "/qn")
        if sorted(p.name for p in prog.iterdir()) != ["LICENSE", "README.md", "brantle.exe"]:
            fail(f"Program Files\\brantle holds {sorted(p.name for p in prog.iterdir())}")
        wait(lambda: w.state() == "RUNNING", 60, "the service to run")
        wait(lambda: (data / "tasks.txt").exists(), 30, "the default task file")
        if not (data / "tasks.txt").read_bytes().startswith(b"# Name | GlobPattern"):
            fail("the default task file is not the English one")

        step("a task on a log of the prefix, the service restarted to read it")
        logs = w.c / "logs"
        logs.mkdir()
        (logs / "app.log").write_bytes(b"ERROR before the service looked\n")
        (data / "tasks.txt").write_bytes(TASK)
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        w.run("net", "start", "brantle")
        wait(lambda: w.state() == "RUNNING", 30, "the service to run again")
        time.sleep(4)  # its first poll takes the log up at its size
        with open(logs / "app.log", "ab") as f:
            f.write(b"ERROR seen by the service\n")
        wait(lambda: alerts.exists() and b"ERROR seen by the service" in alerts.read_bytes(), 30,
             "the record in %ProgramData%\\brantle\\alerts.log")

        step("stopping")
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        records = alerts.read_bytes()
        if not all(RECORD.fullmatch(ln) for ln in records.splitlines(keepends=True)) or b"before the" in records:
            fail(f"alerts.log: {records!r}")

        # No task: the service says so and stops by itself, no crash loop.
        step("a task file without a task")
        (data / "tasks.txt").write_bytes(b"# nothing to watch\n")
        w.run("net", "start", "brantle", check=False)
        wait(lambda: not w.processes(), 30, "the service without a task to stop by itself")
        if w.state() != "STOPPED":
            fail(f"the service without a task is {w.state()}")
        (data / "tasks.txt").write_bytes(TASK)

        step("removing")
        w.msiexec("/x", str(msi), "/qn")
        if prog.exists() and any(prog.iterdir()):
            fail("Program Files\\brantle is still there")
        if w.state() is not None:
            fail("the service is still there")
        if (data / "tasks.txt").read_bytes() != TASK or alerts.read_bytes() != records:
            fail("uninstalling changed the data folder")

        step("installing again, then upgrading")
        w.msiexec("/i", str(msi), "/qn")
        wait(lambda: w.state() == "RUNNING", 60, "the service after installing again")
        w.msiexec("/i", str(upgrade), "/qn")
        wait(lambda: w.state() == "RUNNING", 60, "the service after the upgrade")
        if (data / "tasks.txt").read_bytes() != TASK or not alerts.read_bytes().startswith(records):
            fail("the upgrade changed the data folder")
        w.msiexec("/x", str(upgrade), "/qn")

        # The service's environment holds the property. (Wine's service
        # manager does not pass a service's Environment value on to its
        # process, so what the service then writes is not checked here.)
        step("LANG=zh_CN.UTF-8")
        w.msiexec("/i", str(msi), "/qn", "LANG=zh_CN.UTF-8")
        reg = (root / "wine" / "system.reg").read_text(encoding="utf-8", errors="replace")
        key = reg.split("[System\\\\CurrentControlSet\\\\Services\\\\brantle]", 1)[-1].split("\n\n", 1)[0]
        if '"Environment"=str(7):"LANG=zh_CN.UTF-8\\0"' not in key:
            fail(f"the service's Environment value: {key!r}")
        w.msiexec("/x", str(msi), "/qn")
        print("msi under Wine: installed and started, fed a log line, restarted and stopped, removed "
              "(data kept), installed again, upgraded, and installed with LANG=zh_CN.UTF-8 in the service's "
              "environment")
    finally:
        w.end_session()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tables":
        check_tables(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "wine":
        check_wine(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
