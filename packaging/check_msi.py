#!/usr/bin/python3
"""Checks the Windows installer's tables, read with msitools.

    check_msi.py tables MSI
"""

import hashlib
import re
import struct
import subprocess
import sys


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


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tables":
        check_tables(sys.argv[2])
    else:
        sys.exit(__doc__)
