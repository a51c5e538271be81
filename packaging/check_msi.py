#!/usr/bin/python3
"""Checks the Windows installer.

    check_msi.py tables MSI          the tables, read with msitools
    check_msi.py wine MSI UPGRADE REBUILD
                                     installed, fed, restarted, stopped,
                                     removed and upgraded under Wine, in a
                                     prefix of its own

UPGRADE is the same package with a higher version, REBUILD the same
package built again with the same version (the caller builds both).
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
    # ErrorControl 32769: normal (1), and vital (0x8000): a service that
    # cannot be installed fails the install.
    want = {"Name": "brantle", "ServiceType": "16", "StartType": "2", "StartName": "NT SERVICE\\brantle",
            "Component_": "Program", "ErrorControl": "32769"}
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
    # The service's configuration is made by sc.exe, run by the installer
    # service itself (deferred, not impersonated) after the service is
    # installed and before it is started, at install and upgrade only.
    actions = {r["Action"]: r for r in table(msi, "CustomAction")}
    seq = {r["Action"]: r for r in table(msi, "InstallExecuteSequence")}
    for action in ("InstallInitialize", "InstallServices", "StartServices", "RemoveExistingProducts",
                   "InstallFinalize"):
        if action not in seq:
            fail(f"InstallExecuteSequence lacks {action}")
    at = {a: int(r["Sequence"]) for a, r in seq.items()}
    sc = '"[System64Folder]sc.exe" '
    want_sc = {
        "failure brantle reset= 86400 actions= restart/60000/restart/60000/restart/60000",
        "failureflag brantle 1",
        "config brantle start= delayed-auto",
        "privs brantle SeChangeNotifyPrivilege",
    }
    found_sc = set()
    for name, r in actions.items():
        if not r["Target"].startswith(sc):
            continue
        kind = int(r["Type"])
        if kind & 0x3F != 34 or r["Source"] != "System64Folder":
            fail(f"{name}: not sc.exe run from the system folder ({r})")
        if kind & 0x400 == 0 or kind & 0x800 == 0:
            fail(f"{name}: type {kind} is not deferred without impersonation")
        if name not in seq or not at["InstallServices"] < at[name] < at["StartServices"]:
            fail(f"{name} is not sequenced between InstallServices and StartServices")
        if seq[name]["Condition"] != 'NOT REMOVE~="ALL"':
            fail(f"{name} runs under the condition {seq[name]['Condition']!r}")
        found_sc.add(r["Target"][len(sc):])
    if found_sc != want_sc:
        fail(f"sc.exe actions {sorted(found_sc)}, not {sorted(want_sc)}")
    # A data folder that was there before the install: SYSTEM owns it and
    # the files the service writes, everything in it takes its rules, and
    # tasks.txt is the service's to read only; run as SYSTEM, checked, after
    # the folder's rules are set and the files are in, before the service
    # starts, at install and upgrade.
    ic = '"[System64Folder]icacls.exe" '
    want_reset = {
        "DataFolderOwner": ic + '"[DATADIR]." /setowner *S-1-5-18 /C /L',
        "DataFilesOwnerLog": '"[System64Folder]cmd.exe" /d /c if exist "[DATADIR]*.log" ' + ic +
                             '"[DATADIR]*.log" /setowner *S-1-5-18 /T /C /L',
        "DataFilesOwnerDat": '"[System64Folder]cmd.exe" /d /c if exist "[DATADIR]*.dat" ' + ic +
                             '"[DATADIR]*.dat" /setowner *S-1-5-18 /T /C /L',
        "DataFolderReset": ic + '"[DATADIR]*" /reset /T /C /L',
        "TaskFileReadOnly": ic + '"[DATADIR]tasks.txt" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F '
                            f'*{service_sid("brantle")}:RX /C /L',
    }
    order = []
    for name, target in want_reset.items():
        r = actions.get(name)
        if not r or r["Target"] != target or r["Source"] != "System64Folder":
            fail(f"{name}: {r}, not {target}")
        # 34 + deferred + no impersonation, and its exit code checked (no 64)
        if int(r["Type"]) != 34 | 0x400 | 0x800:
            fail(f"{name}: type {r['Type']}: not a checked deferred action run as SYSTEM")
        if name not in seq or seq[name]["Condition"] != 'NOT REMOVE~="ALL"':
            fail(f"{name} is not sequenced for install and upgrade: {seq.get(name)}")
        if not max(at["CreateFolders"], at["MoveFiles"], at["InstallFiles"]) < at[name] < at["StartServices"]:
            fail(f"{name} at {at[name]}: not after the folder and its files are made, before the service starts")
        order.append(at[name])
    if order != sorted(order) or order[-1] != at["TaskFileReadOnly"]:
        fail(f"the folder's owner and rules are set in the order {order}")
    # TASKFILE naming nothing readable ends the install before anything is
    # changed; so do roll-over numbers that are not numbers.
    check = actions.get("TaskFileUnreadable", {})
    if check.get("Target") != '"[System64Folder]cmd.exe" /d /c type "[TASKFILE]" >nul' or \
            int(check.get("Type", 0)) != 34 or \
            seq.get("TaskFileUnreadable", {}).get("Condition") != 'TASKFILE AND NOT REMOVE~="ALL"' or \
            not at["CostFinalize"] < at["TaskFileUnreadable"] < at["InstallInitialize"]:
        fail(f"the TASKFILE check: {check}, {seq.get('TaskFileUnreadable')}")
    errors = {r["Error"]: r["Message"] for r in table(msi, "Error")}
    if "TaskFileUnreadable" not in errors.get("1722", ""):
        fail(f"message 1722 does not say what a failed check means: {errors.get('1722')!r}")
    ui = {r["Action"]: r for r in table(msi, "InstallUISequence")}
    for prop in ("ALERTSMAX", "ALERTSKEEP"):
        name = "Bad" + prop[:6].capitalize() + prop[6:].capitalize()
        r = actions.get(name, {})
        cond = f'{prop} AND NOT ({prop} >= 1) AND NOT REMOVE~="ALL"'
        if r.get("Type") != "19" or f"[{prop}]" not in r.get("Target", ""):
            fail(f"{prop}: no error action naming the value: {r}")
        for where, rows in (("InstallExecuteSequence", seq), ("InstallUISequence", ui)):
            if rows.get(name, {}).get("Condition") != cond or \
                    int(rows[name]["Sequence"]) <= int(rows["Default" + prop]["Sequence"]):
                fail(f"{name} in {where}: {rows.get(name)}")
    # The UI sequence keeps a value given on the command line as the execute
    # sequence does: the same actions, around its own AppSearch.
    for prop in ("LANG", "ALERTSMAX", "ALERTSKEEP"):
        for a in ("Save", "Restore", "Default"):
            name = a + prop
            if name not in ui or (ui[name]["Condition"], ui[name]["Sequence"]) != \
                    (seq[name]["Condition"], seq[name]["Sequence"]):
                fail(f"InstallUISequence: {name} is {ui.get(name)}, not as in the execute sequence {seq.get(name)}")
            if (int(ui[name]["Sequence"]) < int(ui["AppSearch"]["Sequence"])) != (a == "Save") or \
                    int(ui[name]["Sequence"]) > int(ui["LaunchConditions"]["Sequence"]):
                fail(f"InstallUISequence: {name} at {ui[name]['Sequence']}, on the wrong side of AppSearch")
    for t in ("MsiServiceConfig", "MsiServiceConfigFailureActions"):
        if subprocess.run(["msiinfo", "export", msi, t], capture_output=True).returncode == 0:
            fail(f"{t} is still in the package beside the sc.exe actions")
    # Inside the transaction: a failed upgrade rolls back to the old version.
    if not at["InstallInitialize"] < at["RemoveExistingProducts"] < at["InstallFinalize"]:
        fail(f"RemoveExistingProducts at {at['RemoveExistingProducts']}, outside InstallInitialize "
             f"({at['InstallInitialize']}) .. InstallFinalize ({at['InstallFinalize']})")
    [lock] = table(msi, "MsiLockPermissionsEx")
    if (lock["LockObject"], lock["Table"]) != ("DATADIR", "CreateFolder"):
        fail(f"permissions set on {lock['LockObject']} ({lock['Table']}), not the data folder")
    aces = re.findall(r"\(([^)]*)\)", lock["SDDLText"])
    # The owner too: a user who made the folder before the install would
    # otherwise stay its owner and could rewrite its permissions.
    if not lock["SDDLText"].startswith("O:SYG:SYD:P"):
        fail(f"the data folder's owner is not SYSTEM or its permissions are inherited: {lock['SDDLText']}")
    granted = {a.split(";")[5]: a.split(";")[2] for a in aces}
    if granted != {"SY": "FA", "BA": "FA", service_sid("brantle"): "0x1301bf"}:
        fail(f"data folder permissions {granted}")
    if any(a.split(";")[0] != "A" or "OICI" not in a.split(";")[1] for a in aces):
        fail(f"an entry that is not an inherited grant: {aces}")
    # A service that finds the folder missing makes it with the same rules
    # (for its own account's SID): the exe holds them as text.
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["msiextract", "-C", unpacked, msi], check=True, capture_output=True)
        [exe] = Path(unpacked).rglob("brantle.exe")
        dacl = lock["SDDLText"][len("O:SYG:SY"):].replace(service_sid("brantle"), "")[:-1]
        if dacl.encode() not in exe.read_bytes():
            fail(f"brantle.exe does not make the data folder with the rules {dacl}")
    comps = {r["Component"]: r for r in table(msi, "Component")}
    if int(comps["DataFolder"]["Attributes"]) & 16 == 0:
        fail("the data folder's component is not permanent: uninstall would remove it")
    dirs = {r["Directory"]: r for r in table(msi, "Directory")}
    if dirs["INSTALLDIR"]["Directory_Parent"] != "ProgramFiles64Folder":
        fail("not installed under Program Files (64-bit)")
    if dirs["DATADIR"]["Directory_Parent"] != "CommonAppDataFolder":
        fail("the data folder is not under %ProgramData%")
    files = {r["File"]: r for r in table(msi, "File")}
    names = sorted(r["FileName"].split("|")[-1] for r in files.values())
    if names != ["LICENSE", "README.md", "brantle.exe", "tasks.example.txt", "tasks.txt", "tasks.txt"]:
        fail(f"files {names}")
    props = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    # File versioning rules and inventory tools read the version here.
    if files["brantle.exe"]["Version"] != props["ProductVersion"] + ".0":
        fail(f"brantle.exe's version in the File table is {files['brantle.exe']['Version']!r}")
    # The data folder's task file: one per language, each installed only in
    # its own, never over a file that is there, never removed.
    tasks = {comps[files[f]["Component_"]]["Condition"]: comps[files[f]["Component_"]]
             for f in files if files[f]["FileName"].split("|")[-1] == "tasks.txt"}
    if set(tasks) != {'NOT TASKFILE AND NOT (LANG >< "zh")', 'NOT TASKFILE AND LANG >< "zh"'}:
        fail(f"the task files' conditions: {sorted(tasks)}")
    # TASKFILE=<path>: copied to the data folder's tasks.txt when none is
    # there (AppSearch looks), or with TASKFILE_OVERWRITE=1 in any case.
    [move] = table(msi, "MoveFile")
    given = comps.get(move["Component_"], {})
    if (move["SourceName"], move["DestName"], move["SourceFolder"], move["DestFolder"], move["Options"]) != \
            ("", "tasks.txt", "TASKFILE", "DATADIR", "0") or \
            given.get("Condition") != 'TASKFILE AND (TASKFILE_OVERWRITE = "1" OR NOT TASKS_FOUND)':
        fail(f"TASKFILE: {move}, {given}")
    [drloc] = table(msi, "DrLocator")
    [sig] = table(msi, "Signature")
    if {r["Property"]: r["Signature_"] for r in table(msi, "AppSearch")}.get("TASKS_FOUND") != "TasksFile" or \
            (drloc["Signature_"], drloc["Path"], sig["FileName"]) != \
            ("TasksFile", "[CommonAppDataFolder]brantle", "tasks.txt"):
        fail("TASKS_FOUND does not look for the data folder's tasks.txt")
    for c in tasks.values():
        if c["Directory_"] != "DATADIR" or int(c["Attributes"]) & (16 | 128) != 16 | 128:
            fail(f"task file component {c['Component']}: not permanent and never overwriting in the data folder")
    reg = {(r["Key"], r["Name"]): r["Value"] for r in table(msi, "Registry")}
    source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\brantle"
    # "#%": REG_EXPAND_SZ, as Event Viewer expects.
    if reg.get((source, "EventMessageFile")) != "#%[#brantle.exe]":
        fail(f"EventMessageFile is {reg.get((source, 'EventMessageFile'))!r}, not the exe as REG_EXPAND_SZ")
    if reg.get((source, "TypesSupported")) != "#7":
        fail("the event source's types")
    if reg.get(("SYSTEM\\CurrentControlSet\\Services\\brantle", "Environment")) != "[~]LANG=[LANG][~]":
        fail("the service's LANG is not set from the LANG property")
    # LANG and the alert log's roll-over are kept for the next upgrade and
    # read back by AppSearch, unless the command line gives them.
    loc = {r["Signature_"]: r for r in table(msi, "RegLocator")}
    search = {r["Property"]: r["Signature_"] for r in table(msi, "AppSearch")}
    for prop, name, default in (("LANG", "LANG", "en_US.UTF-8"), ("ALERTSMAX", "AlertsMax", "67108864"),
                                ("ALERTSKEEP", "AlertsKeep", "5")):
        if reg.get(("SOFTWARE\\brantle", name)) != f"[{prop}]":
            fail(f"{prop} is not kept in HKLM\\SOFTWARE\\brantle")
        if prop not in search or (loc[search[prop]]["Key"], loc[search[prop]]["Name"]) != \
                ("SOFTWARE\\brantle", name):
            fail(f"{prop} is not read back from HKLM\\SOFTWARE\\brantle")
        if props.get(prop + "_DEFAULT") != default or prop not in props["SecureCustomProperties"].split(";"):
            fail(f"{prop}: no default {default} or not a secure property")
    # Add/Remove Programs: the install folder, no "Change", and no help link
    # (the project has no home page to send anyone to).
    if props.get("ARPNOMODIFY") != "1" or "ARPHELPLINK" in props:
        fail(f"Add/Remove Programs: NoModify {props.get('ARPNOMODIFY')!r}, help link {props.get('ARPHELPLINK')!r}")
    if not any(r["Source"] == "ARPINSTALLLOCATION" and r["Target"] == "[INSTALLDIR]" for r in actions.values()):
        fail("Add/Remove Programs: no install location")
    up = {r["ActionProperty"]: r for r in table(msi, "Upgrade")}
    if "WIX_UPGRADE_DETECTED" not in up:
        fail("no major upgrade row")
    # Up to this version inclusive: a rebuild of it is an upgrade, not a
    # second product beside it.
    if up["WIX_UPGRADE_DETECTED"]["VersionMax"] != props["ProductVersion"] or \
            int(up["WIX_UPGRADE_DETECTED"]["Attributes"]) & 512 == 0:
        fail(f"the upgrade row does not take in this version: {up['WIX_UPGRADE_DETECTED']}")
    if props.get("UpgradeCode", "").upper() != "{6F1D3C52-8A41-4E0B-9D7A-2B5C1E9F4A10}":
        fail(f"UpgradeCode changed: {props.get('UpgradeCode')}")
    check_metrics_tables(msi, props, actions, reg, loc, search)
    print("msi tables: service as NT SERVICE\\brantle, vital; a pre-made data folder's owner and rules reset, "
          "tasks.txt read-only for the service; TASKFILE, ALERTSMAX and ALERTSKEEP checked; kept properties in "
          "the UI sequence; sc.exe for restart after a minute, failure flag, "
          "delayed start and privileges, deferred and not impersonated; data folder owned by SYSTEM, for SYSTEM, "
          "administrators and the service only; task files per language; event source; LANG kept; "
          "upgrade inside the transaction; file version; Add/Remove Programs")

def check_metrics_tables(msi, props, actions, reg, loc, search):
    """METRICSDIR: kept in HKLM\\SOFTWARE\\brantle (MetricsDir) and read back,
    with no default; the folder made and the service's SID given modify on
    it, by deferred actions that are not impersonated, before the service
    starts, only when the property is set and not at a removal."""
    if reg.get(("SOFTWARE\\brantle", "MetricsDir")) != "[METRICSDIR]":
        fail("METRICSDIR is not kept in HKLM\\SOFTWARE\\brantle as MetricsDir")
    sig = search.get("METRICSDIR")
    if not sig or (loc[sig]["Key"], loc[sig]["Name"]) != ("SOFTWARE\\brantle", "MetricsDir"):
        fail("METRICSDIR is not read back from HKLM\\SOFTWARE\\brantle")
    if "METRICSDIR" in props or "METRICSDIR" not in props["SecureCustomProperties"].split(";"):
        fail("METRICSDIR has a default, or is not a secure property")
    seq = {r["Action"]: r for r in table(msi, "InstallExecuteSequence")}
    sid = service_sid("brantle")
    want = {"MetricsFolder": '"[System64Folder]cmd.exe" /c mkdir "[METRICSDIR]"',
            "MetricsFolderAcl": f'"[System64Folder]icacls.exe" "[METRICSDIR]" /grant *{sid}:(OI)(CI)M'}
    for name, target in want.items():
        a = actions.get(name)
        if not a or a["Target"] != target or int(a["Type"]) != 3170:
            fail(f"{name}: {a}, not a deferred, unimpersonated {target!r}")
        s = seq.get(name)
        if not s or s["Condition"] != 'METRICSDIR AND NOT REMOVE~="ALL"' or \
                not int(seq["InstallFiles"]["Sequence"]) < int(s["Sequence"]) < int(seq["StartServices"]["Sequence"]):
            fail(f"{name} is not sequenced between InstallFiles and StartServices when METRICSDIR is set: {s}")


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
        # Wine's loader now and then fails to start a built-in program while
        # the session is busy ("ShellExecuteEx failed"): the command never
        # ran, so it is run again, a few times at most.
        for _ in range(4):
            r = subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout,
                               stdin=subprocess.DEVNULL)
            if b"ShellExecuteEx failed" not in r.stdout + r.stderr:
                break
            time.sleep(2)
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

    def keep_session(self):
        self.keeper = subprocess.Popen(["wine", "cmd.exe", "/c", "pause"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)

    def msiexec(self, *args):
        self.end_session()
        self.run("msiexec", *args)
        self.keep_session()

    def msiexec_status(self, *args):
        """msiexec's exit code in full (wine's own exit status keeps its low
        byte only), through cmd.exe, which waits for it."""
        self.end_session()
        r = self.run("cmd", "/v:on", "/c", "start /wait msiexec " + " ".join(args) + " & echo status=!errorlevel!",
                     check=False)
        self.keep_session()
        m = re.search(rb"status=(\d+)", r.stdout)
        return int(m.group(1)) if m else None

    def boot_logged(self, trace):
        """A new session whose boot starts the automatic services with
        Wine's event-log trace on, into the file trace."""
        self.end_session()
        env = dict(self.env, WINEDEBUG="-all,+eventlog")
        with open(trace, "wb") as out:
            self.keeper = subprocess.Popen(["wine", "cmd.exe", "/c", "pause"], env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=out)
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
HERE = Path(__file__).resolve().parent
NO_TASK_EN = (HERE / "windows" / "tasks.en.txt").read_bytes()
NO_TASK_ZH = (HERE / "windows" / "tasks.zh.txt").read_bytes()


def product_code(msi):
    return {r["Property"]: r["Value"] for r in table(msi, "Property")}["ProductCode"]


def reg_key(root, path):
    """The values of one key of the prefix's HKLM, as system.reg holds them."""
    reg = (root / "wine" / "system.reg").read_text(encoding="utf-8", errors="replace")
    head = "[" + path.replace("\\", "\\\\") + "]"
    i = reg.lower().find(head.lower())
    return None if i < 0 else reg[i:].split("\n\n", 1)[0]


def events(path):
    """The strings of the events the service reported, as Wine's eventlog
    channel traces them (Wine keeps no event log; debugstr_w doubles each
    backslash)."""
    if not path.exists():
        return []
    return re.findall(r'eventlog:ReportEventW L"(.*)"', path.read_text(errors="replace"))


def all_records(data):
    """alerts.log and the files it rolled over to, oldest first."""
    rolled = sorted(data.glob("alerts.*.log"), key=lambda p: -int(p.name.split(".")[1]))
    return b"".join(p.read_bytes() for p in [*rolled, data / "alerts.log"] if p.exists())


def check_metrics_wine(w, root, msi):
    """METRICSDIR: the installer keeps it and makes the folder; the service
    writes its figures there as brantle.prom, counts a match, writes the
    file at its stop, and goes on from its counters after a restart.
    (windows_exporter, which would read the file, does not run under Wine.)"""
    step("METRICSDIR=C:\\metrics: the service's figures in brantle.prom")
    data = w.c / "ProgramData" / "brantle"
    prom = w.c / "metrics" / "brantle.prom"
    logs = w.c / "logs"
    # A task file of the administrator's: one that others may write (as the
    # planted one before this step is) would not be run.
    data.mkdir(parents=True, exist_ok=True)
    (data / "tasks.txt").unlink(missing_ok=True)
    (data / "tasks.txt").write_bytes(b'Metrics | C:\\logs\\app*.log | ERROR,"quoted"\n')
    os.chmod(data / "tasks.txt", 0o644)
    w.msiexec("/i", str(msi), "/qn", "METRICSDIR=C:\\metrics")
    kept = reg_key(root, "Software\\brantle") or ""
    if '"MetricsDir"="C:\\\\metrics"' not in kept:
        fail(f"HKLM\\SOFTWARE\\brantle does not keep METRICSDIR: {kept!r}")
    wait(lambda: w.state() == "RUNNING", 60, "the service with METRICSDIR")
    text = lambda: prom.read_text(errors="replace") if prom.exists() else ""
    wait(lambda: 'brantle_following{task="Metrics"} 1' in text(), 30, "brantle.prom with the task following")
    for want in ('brantle_matches_total{task="Metrics",keyword="ERROR"} 0',
                 'brantle_matches_total{task="Metrics",keyword="\\"quoted\\""} 0', "# TYPE brantle_matches_total counter"):
        if want not in text():
            fail(f"brantle.prom lacks {want!r}: {text()!r}")
    with open(logs / "app.log", "ab") as f:
        f.write(b"ERROR counted in the metrics\n")
    counted = 'brantle_matches_total{task="Metrics",keyword="ERROR"} 1'
    wait(lambda: counted in text(), 30, "the match counted in brantle.prom")
    if shutil.which("promtool"):
        r = subprocess.run(["promtool", "check", "metrics"], input=prom.read_bytes(), capture_output=True)
        if r.returncode != 0:
            fail(f"promtool check metrics: {r.stdout + r.stderr!r}")
    started = re.search(r"^brantle_start_time_seconds (\S+)$", text(), re.M).group(1)
    w.run("net", "stop", "brantle")
    wait(lambda: not w.processes(), 30, "the service's process to end")
    prom.unlink()
    w.run("net", "start", "brantle")
    wait(lambda: w.state() == "RUNNING", 60, "the service to run again")
    wait(lambda: "brantle_start_time_seconds" in text() and started not in text(), 30,
         "brantle.prom of the restarted service")
    if counted not in text():
        fail(f"the match count did not survive the restart: {text()!r}")
    w.run("net", "stop", "brantle")
    wait(lambda: not w.processes(), 30, "the service's process to end")
    if counted not in text():
        fail("the stop's brantle.prom lost the count")
    w.msiexec("/x", str(msi), "/qn")


def check_wine(msi, upgrade, rebuild):
    root = Path(tempfile.mkdtemp(prefix="brantle-msi-"))
    w = Wine(root)
    try:
        w.run("wineboot", "-i")
        data = w.c / "ProgramData" / "brantle"
        prog = w.c / "Program Files" / "brantle"
        shipped = ["LICENSE", "README.md", "brantle.exe", "tasks.example.txt"]

        # A first install: the task file holds no task, and the service
        # runs all the same, idle, after one warning.
        step("installing, alerts.log to roll over at 2000 bytes")
        w.msiexec("/i", str(msi), "/qn", "ALERTSMAX=2000")
        if sorted(p.name for p in prog.iterdir()) != shipped:
            fail(f"Program Files\\brantle holds {sorted(p.name for p in prog.iterdir())}")
        if (data / "tasks.txt").read_bytes() != NO_TASK_EN:
            fail(f"the installed task file: {(data / 'tasks.txt').read_bytes()!r}")
        wait(lambda: w.state() == "RUNNING", 60, "the service to run")
        time.sleep(6)
        if w.state() != "RUNNING" or not w.processes():
            fail(f"the service without a task is {w.state()}")
        arp = reg_key(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_code(msi))
        # No help link: Wine writes the value empty, Windows leaves it out.
        if not arp or '"NoModify"=dword:00000001' not in arp or re.search(r'"HelpLink"="[^"]', arp) \
                or '"InstallLocation"="C:\\\\Program Files\\\\brantle\\\\"' not in arp:
            fail(f"the Add/Remove Programs entry: {arp!r}")
        # A fleet detects the product by its UpgradeCode, listed (packed)
        # with the products installed under it.
        if not reg_key(root, "Software\\Classes\\Installer\\UpgradeCodes\\25C3D1F614A8B0E4D9A7B2C5E1F9A401"):
            fail("the UpgradeCode's key that the README's detection script tests is not there")

        # The events are seen through Wine's trace of ReportEventW, written
        # by the service to the standard error of the command that started
        # the Wine session (and so the automatic service).
        step("a task on a log of the prefix; 100 matching lines, then a stop within the minute")
        logs = w.c / "logs"
        logs.mkdir()
        (logs / "app.log").write_bytes(b"ERROR before the service looked\n")
        (data / "tasks.txt").write_bytes(TASK)
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        trace = root / "events.txt"
        w.boot_logged(trace)
        wait(lambda: w.state() == "RUNNING", 60, "the service to run again")
        wait(lambda: any("[NEW]" in e for e in events(trace)), 30, "the new-file event")
        lines = [b"ERROR %03d secret payload of the log line\n" % i for i in range(100)]
        with open(logs / "app.log", "ab") as f:
            f.write(b"".join(lines))
        wait(lambda: all_records(data).count(b"secret payload") == 100, 30,
             "100 records in %ProgramData%\\brantle\\alerts*.log")
        # One match event; the 99 left out are counted once the minute ends,
        # or, as here, when the service stops within it.
        time.sleep(2)
        if any("more matches" in e for e in events(trace)):
            fail("a count event before the minute ended or the service stopped")
        # Wine's sc.exe cannot set the privileges (nor the failure flag or
        # the delayed start): the service says which settings it lacks.
        if not any("runs without settings the installer asked for" in e and "sc qprivs" in e
                   for e in events(trace)):
            fail(f"no event naming the settings the service runs without: {events(trace)}")

        step("stopping within the minute")
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        matches = [e for e in events(trace) if "[MATCH]" in e or "more matches" in e]
        want = ["  [MATCH] [Svc] Key [ERROR] in C:\\\\logs\\\\app.log: see alerts.log",
                "99 more matches of task Svc in the last minute: see alerts.log"]
        if matches != want:
            fail(f"match events {matches}, not {want}")
        if any("secret" in e for e in events(trace)):
            fail("an event carries a log line")
        # Rolled over while the lines were matched: every record whole, in
        # exactly one file, the files in order.
        rolled = sorted(p.name for p in data.glob("alerts.*.log"))
        if rolled != ["alerts.1.log", "alerts.2.log", "alerts.3.log"]:
            fail(f"rolled files {rolled}")
        for p in data.glob("alerts*.log"):
            if p.name != "alerts.log" and not 2000 <= p.stat().st_size < 2100:
                fail(f"{p.name} holds {p.stat().st_size} bytes")
        records = all_records(data)
        if not all(RECORD.fullmatch(ln) for ln in records.splitlines(keepends=True)) or b"before the" in records:
            fail(f"alerts*.log: {records!r}")
        got = [ln.split(b") ", 1)[1] for ln in records.splitlines(keepends=True)]
        if got != lines:
            fail("alerts*.log do not hold the 100 lines once each, in order")

        # Stopped, a line written, started again: the service resumes where
        # it stopped (state.dat, written at the stop), so the line is
        # reported, once, and nothing before it again.
        step("a line written while the service is stopped; started again")
        if not (data / "state.dat").read_bytes().startswith(b"brantle state 2\n"):
            fail("the stop wrote no state.dat")
        with open(logs / "app.log", "ab") as f:
            f.write(b"ERROR written while the service was stopped\n")
        w.run("net", "start", "brantle")
        wait(lambda: w.state() == "RUNNING", 60, "the service to run again")
        wait(lambda: b"while the service was stopped" in all_records(data), 30,
             "the record of the line written while the service was stopped")
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        resumed = all_records(data)
        if resumed != records + resumed[len(records):] or resumed[len(records):].count(b"\n") != 1:
            fail(f"after the restart alerts*.log gained {resumed[len(records):]!r}")
        records = resumed

        step("removing")
        w.msiexec("/x", str(msi), "/qn")
        if prog.exists() and any(prog.iterdir()):
            fail("Program Files\\brantle is still there")
        if w.state() is not None:
            fail("the service is still there")
        if (data / "tasks.txt").read_bytes() != TASK or all_records(data) != records:
            fail("uninstalling changed the data folder")

        # Installed again over the kept data folder: the task file is not
        # overwritten. (An upgrade that fails is not tried: Wine's msiexec
        # runs RemoveExistingProducts as an uninstall of its own at once,
        # wherever it is sequenced, and never rolls it back; the tables
        # check shows it inside the transaction.)
        step("installing again")
        w.msiexec("/i", str(msi), "/qn")
        if (data / "tasks.txt").read_bytes() != TASK:
            fail("installing again overwrote the task file")
        wait(lambda: w.state() == "RUNNING", 60, "the service after installing again")

        # The same version built again replaces the installed product. The
        # task file it is given is not copied over the one there.
        step("installing a rebuild of the same version, given a task file")
        given = w.c / "given-tasks.txt"
        given.write_bytes(b"Given | C:\\logs\\app*.log | ERROR\n")
        w.msiexec("/i", str(rebuild), "/qn", "TASKFILE=C:\\given-tasks.txt")
        if (data / "tasks.txt").read_bytes() != TASK:
            fail("a given task file was copied over the one there")
        uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        if reg_key(root, uninstall + product_code(msi)) or not reg_key(root, uninstall + product_code(rebuild)):
            fail("a rebuild of the same version was installed beside it, not over it")
        wait(lambda: w.state() == "RUNNING", 60, "the service after the rebuild")

        # The upgrade over a task file with no task (an administrator
        # pausing the watching): it completes, and the service runs, idle.
        step("upgrading over a task file without a task")
        (data / "tasks.txt").write_bytes(b"# paused\n")
        w.msiexec("/i", str(upgrade), "/qn")
        if sorted(p.name for p in prog.iterdir()) != shipped:
            fail("the upgrade left no program")
        if not reg_key(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_code(upgrade)):
            fail("the upgraded product is not installed")
        wait(lambda: w.state() == "RUNNING", 60, "the service after the upgrade")
        if (data / "tasks.txt").read_bytes() != b"# paused\n" or not all_records(data).startswith(records):
            fail("the upgrade changed the data folder")
        w.msiexec("/x", str(upgrade), "/qn")

        # LANG: given at install, kept by an upgrade that does not give it.
        # A new data folder gets the Chinese task file. (Wine's service
        # manager does not pass a service's Environment value on to its
        # process, so what the service then writes is not checked here.)
        step("LANG=zh_CN.UTF-8 ALERTSKEEP=9, then an upgrade without them")
        shutil.rmtree(data)
        w.msiexec("/i", str(msi), "/qn", "LANG=zh_CN.UTF-8", "ALERTSKEEP=9")
        if (data / "tasks.txt").read_bytes() != NO_TASK_ZH:
            fail(f"the Chinese task file was not installed: {(data / 'tasks.txt').read_bytes()!r}")
        w.msiexec("/i", str(upgrade), "/qn", "TASKFILE=C:\\given-tasks.txt", "TASKFILE_OVERWRITE=1")
        if (data / "tasks.txt").read_bytes() != given.read_bytes():
            fail("TASKFILE_OVERWRITE=1 did not replace the task file")
        wait(lambda: w.state() == "RUNNING", 60, "the service after the upgrade")
        key = reg_key(root, "System\\CurrentControlSet\\Services\\brantle") or ""
        if '"Environment"=str(7):"LANG=zh_CN.UTF-8\\0"' not in key:
            fail(f"the service's Environment value after the upgrade: {key!r}")
        kept = reg_key(root, "Software\\brantle") or ""
        if '"AlertsKeep"="9"' not in kept or '"AlertsMax"="67108864"' not in kept:
            fail(f"HKLM\\SOFTWARE\\brantle after the upgrade: {kept!r}")

        # A data folder deleted while the service was stopped: the service
        # makes it again (its access rules are not seen under Wine) and
        # writes the installer's task file, not the console's default (in
        # English: Wine does not hand the service its Environment value).
        step("the data folder deleted, the service started")
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        shutil.rmtree(data)
        w.run("net", "start", "brantle")
        wait(lambda: w.state() == "RUNNING", 30, "the service to run again")
        wait(lambda: (data / "tasks.txt").exists(), 30, "the task file the service writes")
        if (data / "tasks.txt").read_bytes() != NO_TASK_EN:
            fail(f"the service wrote the task file {(data / 'tasks.txt').read_bytes()!r}")
        w.msiexec("/x", str(upgrade), "/qn")

        # A first install handed a task file: it is the data folder's.
        step("installing with TASKFILE into an empty data folder")
        shutil.rmtree(data)
        w.msiexec("/i", str(msi), "/qn", "TASKFILE=C:\\given-tasks.txt")
        if (data / "tasks.txt").read_bytes() != given.read_bytes():
            fail(f"TASKFILE was not copied: {(data / 'tasks.txt').read_bytes()!r}")
        wait(lambda: w.state() == "RUNNING", 60, "the service given a task file")
        w.msiexec("/x", str(msi), "/qn")

        # Settings that cannot work end the install (1603) before anything
        # is installed: a TASKFILE naming nothing, roll-over numbers that
        # are not numbers.
        # (Windows ends an install whose custom action failed with 1603;
        # Wine with 1627, the failure of the action itself: the TASKFILE
        # check is such an action.)
        windows_path = "Z:" + str(Path(msi).resolve()).replace("/", "\\")
        for bad, want in (("TASKFILE=C:\\missing\\tasks.txt", (1603, 1627)), ("ALERTSMAX=64MB", (1603,)),
                          ("ALERTSKEEP=five", (1603,))):
            step(f"installing with {bad}")
            status = w.msiexec_status("/i", windows_path, "/qn", bad)
            if status not in want:
                fail(f"msiexec with {bad} returned {status}, not {' or '.join(map(str, want))}")
            if prog.exists() and any(prog.iterdir()) or w.state() is not None:
                fail(f"msiexec with {bad} installed the product")

        # A data folder a user made before the install, with a task of
        # theirs on a folder the service may read and they may not, and an
        # alerts.log of theirs. Wine has one account for everything, so the
        # planted file is told apart by the access rules Wine derives from
        # its mode (everyone may write it), not by its owner; nor does
        # Wine's icacls change an owner or a rule (the tables check shows
        # the actions that do on Windows).
        step("installing over a data folder a user made, with a task of theirs")
        shutil.rmtree(data)
        data.mkdir()
        planted = b"Planted | C:\\secret\\*.log | salary\n"
        (data / "tasks.txt").write_bytes(planted)
        (data / "alerts.log").write_bytes(b"")
        os.chmod(data / "tasks.txt", 0o666)
        os.chmod(data / "alerts.log", 0o666)
        secret = w.c / "secret"
        secret.mkdir()
        (secret / "pay.log").write_bytes(b"start\n")
        w.msiexec("/i", str(msi), "/qn")
        trace = root / "planted.txt"
        w.boot_logged(trace)
        wait(lambda: w.state() == "RUNNING", 60, "the service over the planted folder")
        wait(lambda: any("tasks.txt is not used" in e for e in events(trace)), 30,
             "the event saying why tasks.txt is not used")
        refused = [e for e in events(trace) if "tasks.txt is not used" in e]
        if len(refused) != 1 or "may change it" not in refused[0] or "/reset" not in refused[0]:
            fail(f"the refusal: {refused}")
        with open(secret / "pay.log", "ab") as f:
            f.write(b"salary 12345\n")
        time.sleep(5)
        if b"salary" in all_records(data) or any("Planted" in e or "No task" in e for e in events(trace)):
            fail(f"the planted task ran: {all_records(data)!r}, {events(trace)}")
        if (data / "tasks.txt").read_bytes() != planted:
            fail("the installer replaced the planted task file")
        w.run("net", "stop", "brantle")
        wait(lambda: not w.processes(), 30, "the service's process to end")
        w.msiexec("/x", str(msi), "/qn")
        check_metrics_wine(w, root, msi)
        print("msi under Wine: installed with a task file without a task (service running, idle), fed 100 lines "
              "(one match event without the line, then one count at the stop within the minute; the missing sc.exe "
              "settings named in an event; 100 records in alerts.log "
              "rolled over three times at 2000 bytes), stopped (state.dat written), a line written, started "
              "again (the line reported once, nothing before it again), "
              "removed (data kept), installed again (task file kept), replaced by a rebuild of its version, upgraded over a task file without a task, LANG and ALERTSKEEP kept across an upgrade, the data folder "
              "made again by the service with the installer's task file, TASKFILE copied only where no task "
              "file was or when TASKFILE_OVERWRITE=1; a missing TASKFILE (1627 under Wine, 1603 on Windows), "
              "ALERTSMAX=64MB and ALERTSKEEP=five (1603) end the install; a planted task file others may write is not run, and an event says why; "
              "METRICSDIR kept, brantle.prom written there with a match counted, at the stop, and after a restart with the count kept")
    finally:
        w.end_session()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tables":
        check_tables(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "wine":
        check_wine(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
