"""Checks brantle's Task Scheduler definition against the rules of Task
Scheduler's schema (version 1.2) that matter for an unattended brantle and can
be checked without Windows: well-formed XML in the task namespace, one Exec
action with a command and a working directory, a boot trigger, no execution
time limit, restart on failure within the schema's bounds, no second copy
while one runs, and an action context that names a principal.

Usage: check_task_xml.py brantle-task.xml
"""
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
# xs:duration as Task Scheduler writes it: PnYnMnDTnHnMnS, each part optional.
DURATION = re.compile(
    r"^P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$")


def seconds(text):
    m = DURATION.match(text or "")
    if not m or text in ("P", "PT") or text.endswith("T"):
        return None
    y, mo, d, h, mi, s = (int(g) if g else 0 for g in m.groups())
    return ((((y * 365 + mo * 30 + d) * 24 + h) * 60 + mi) * 60) + s


def check(path):
    problems = []

    def need(cond, what):
        if not cond:
            problems.append(what)

    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return [f"not well-formed XML: {e}"]

    need(root.tag == NS + "Task", f"root element is {root.tag}, not Task in the task namespace")
    need(root.get("version") in ("1.2", "1.3", "1.4"), "Task version is not 1.2 or later")

    def one(parent, name):
        found = parent.findall(NS + name) if parent is not None else []
        need(len(found) == 1, f"expected one {name}, found {len(found)}")
        return found[0] if found else None

    def text(parent, name):
        el = one(parent, name)
        return (el.text or "").strip() if el is not None else ""

    actions = one(root, "Actions")
    execs = actions.findall(NS + "Exec") if actions is not None else []
    need(len(execs) == 1, "expected exactly one Exec action")
    if execs:
        command = text(execs[0], "Command")
        need(command.lower().endswith("brantle.exe"), f"Command {command!r} does not run brantle.exe")
        need(execs[0].find(NS + "Arguments") is None, "brantle takes no arguments")
        workdir = text(execs[0], "WorkingDirectory")
        need(workdir != "", "WorkingDirectory is not set")
        # brantle.exe is started from the folder it works in.
        need(command.lower() == (workdir.rstrip("\\") + "\\brantle.exe").lower(),
             f"Command {command!r} is not brantle.exe in WorkingDirectory {workdir!r}")

    triggers = one(root, "Triggers")
    boots = triggers.findall(NS + "BootTrigger") if triggers is not None else []
    need(len(boots) == 1, "expected one BootTrigger")
    for b in boots:
        need((b.findtext(NS + "Enabled") or "true").strip() == "true", "the BootTrigger is disabled")

    settings = one(root, "Settings")
    need(text(settings, "ExecutionTimeLimit") == "PT0S",
         "ExecutionTimeLimit is not PT0S (no limit): Task Scheduler would stop brantle after 72 hours")
    need(text(settings, "MultipleInstancesPolicy") == "IgnoreNew",
         "MultipleInstancesPolicy is not IgnoreNew: a trigger could start a second brantle in the same folder")
    need(text(settings, "Enabled") in ("", "true"), "the task is disabled")
    need(text(settings, "DisallowStartIfOnBatteries") == "false", "does not start on batteries")
    need(text(settings, "StopIfGoingOnBatteries") == "false", "stops on batteries")
    idle = one(settings, "IdleSettings")
    need(text(idle, "StopOnIdleEnd") == "false", "stops when the computer stops being idle")
    need(settings.find(NS + "RunOnlyIfIdle") is None or text(settings, "RunOnlyIfIdle") == "false",
         "runs only when idle")
    restart = one(settings, "RestartOnFailure")
    if restart is not None:
        interval = seconds(text(restart, "Interval"))
        need(interval is not None and 60 <= interval <= 31 * 86400,
             "RestartOnFailure Interval is not a duration from PT1M to P31D")
        count = text(restart, "Count")
        need(count.isdigit() and 1 <= int(count) <= 999, "RestartOnFailure Count is not 1 to 999")
    priority = text(settings, "Priority") if settings is not None and settings.find(NS + "Priority") is not None else "7"
    need(priority.isdigit() and 0 <= int(priority) <= 10, "Priority is not 0 to 10")

    for el in root.iter():
        if el.tag in (NS + "Interval", NS + "ExecutionTimeLimit", NS + "Delay"):
            need(seconds((el.text or "").strip()) is not None, f"{el.tag[len(NS):]} {el.text!r} is not a duration")

    principals = one(root, "Principals")
    ids = [p.get("id") for p in principals.findall(NS + "Principal")] if principals is not None else []
    need(len(ids) == 1, "expected one Principal")
    if principals is not None and ids:
        p = principals.find(NS + "Principal")
        need(text(p, "UserId") != "", "the Principal names no account")
        need(text(p, "RunLevel") in ("LeastPrivilege", "HighestAvailable"), "RunLevel is not valid")
    if actions is not None:
        need(actions.get("Context") in ids, "Actions Context does not name the Principal")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print("task xml:", p)
    if problems:
        return 1
    print("task xml: well-formed; boot trigger, working directory, no time limit, restart on failure")
    return 0


if __name__ == "__main__":
    sys.exit(main())
