#!/usr/bin/env bash
# Builds the Windows installer: make-msi.sh VERSION STAGE OUT.msi, where
# STAGE holds brantle.exe, README.md and LICENSE. wixl (msitools) compiles
# brantle.wxs; msibuild then adds what wixl cannot express:
#   - MsiLockPermissionsEx: %ProgramData%\brantle is owned by SYSTEM (an
#     owner set before the install is replaced), SYSTEM and the
#     administrators have full control, the service's virtual account may
#     modify what it holds, and nobody else has access; the folder does not
#     inherit from %ProgramData% (where every user may create files);
#   - the service's configuration by sc.exe, as deferred custom actions
#     that run as the installer service (not impersonated) between
#     InstallServices and StartServices: restart one minute after a failure
#     (three times, counted again after a day), a non-zero exit counted as a
#     failure, delayed automatic start, and SeChangeNotifyPrivilege as its
#     only required privilege. Windows Installer's own MsiServiceConfig
#     tables are not used: Microsoft documents them as not working as
#     expected and points to sc.exe;
#   - RemoveExistingProducts right after InstallInitialize, inside the
#     transaction: an upgrade that fails rolls back to the old version; and
#     a rebuild of the installed version counts as an upgrade;
#   - the task file's two components (English, Chinese), each installed
#     only in its language, never over an existing file, never removed;
#   - LANG, ALERTSMAX and ALERTSKEEP: from the command line, else what the
#     installed version kept in HKLM\SOFTWARE\brantle, else the default;
#   - TASKFILE=<path>: a task file handed over by a deployment tool;
#   - METRICSDIR: kept as LANG is, without a default; the folder made and
#     the service's account given the right to modify what it holds;
#   - the install folder in Add/Remove Programs, EventMessageFile as
#     REG_EXPAND_SZ, brantle.exe's version in the File table;
#   - a data folder that was there before the install (any user may make
#     one in %ProgramData%): SYSTEM becomes the owner of the folder and of
#     the files the service writes, everything in it takes the folder's
#     access rules, and tasks.txt is the service's to read, not to change;
#   - the service's ErrorControl: 32769 (normal, and vital: a service that
#     cannot be installed fails the install), which wixl drops;
#   - the checks that end the install with 1603 and a message in its log: a
#     TASKFILE that is missing or cannot be read, an ALERTSMAX or ALERTSKEEP
#     that is not a positive number;
#   - the kept properties' actions in the UI sequence too, so that a value
#     given on the command line of an interactive or /qr install wins.
set -euo pipefail
version=$1
stage=$(cd "$2" && pwd)
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$out"

idt=$(mktemp -d)
trap 'rm -rf "$idt"' EXIT
# wixl's sources: the staged program and documents, the example task file
# and the two task files of the data folder.
mkdir "$idt/src"
cp "$stage/brantle.exe" "$stage/README.md" "$stage/LICENSE" "$here/../tasks.example.txt" \
  "$here/tasks.en.txt" "$here/tasks.zh.txt" "$idt/src/"
(cd "$idt/src" && wixl -a x64 -D Version="$version" -o "$out" "$here/brantle.wxs")

# The SID of NT SERVICE\brantle: S-1-5-80- and the SHA-1 of the service
# name in capitals, UTF-16LE, as five little-endian 32-bit numbers.
service_sid=$(python3 -c '
import hashlib, struct
d = hashlib.sha1("BRANTLE".encode("utf-16-le")).digest()
print("S-1-5-80-" + "-".join(str(x) for x in struct.unpack("<5I", d)))')

# An IDT file: the column names, their types, the table name and its key
# columns, then the rows; tab-separated, CR LF ended.
table() {
  local name=$1
  shift
  printf '%s\r\n' "$@" >"$idt/$name.idt"
}
tab=$'\t'
# 0x1301bf: read, write, execute, delete (Modify). OICI: inherited by the
# files and folders made inside.
table MsiLockPermissionsEx \
  "MsiLockPermissionsEx${tab}LockObject${tab}Table${tab}SDDLText${tab}Condition" \
  "s72${tab}s72${tab}s32${tab}l0${tab}S255" \
  "MsiLockPermissionsEx${tab}MsiLockPermissionsEx" \
  "DataFolderAcl${tab}DATADIR${tab}CreateFolder${tab}O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;$service_sid)${tab}"

q=()
sql() { q+=(-q "$1"); }
# Custom action type 34 (an exe from a directory, Target its command line)
# + 64 (its exit code is not checked) + 1024 (deferred) + 2048 (no
# impersonation) = 3170. A setting sc.exe could not make does not roll the
# install back: a server is better off with a running service than with
# none.
sc_action() { # name sequence arguments
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 3170, 'System64Folder', '\"[System64Folder]sc.exe\" $3')"
  sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', 'NOT REMOVE~=\"ALL\"', $2)"
}
sql "INSERT INTO \`Directory\` (\`Directory\`, \`Directory_Parent\`, \`DefaultDir\`) VALUES ('System64Folder', 'TARGETDIR', '.')"
sc_action ScFailure 5810 'failure brantle reset= 86400 actions= restart/60000/restart/60000/restart/60000'
sc_action ScFailureFlag 5820 'failureflag brantle 1'
sc_action ScDelayedStart 5830 'config brantle start= delayed-auto'
sc_action ScPrivileges 5840 'privs brantle SeChangeNotifyPrivilege'
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
# The same version built again (another ProductCode) replaces the installed
# one instead of being installed beside it: 1 migrates the features, 512
# makes the upper bound, this version, inclusive.
# Attributes is part of the row's key, so the row is written anew.
upgrade_code=$(msiinfo export "$out" Upgrade | tr -d '\r' | awk -F '\t' '$7 == "WIX_UPGRADE_DETECTED" { print $1 }')
sql "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
sql "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
# Type 51 actions set a property.
set_property() { # name property value sequence condition
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 51, '$2', '$3')"
  sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$5', $4)"
}
# The properties an upgrade keeps (HKLM\SOFTWARE\brantle, read back by
# AppSearch at 50): the value given on the command line is put aside before
# AppSearch and put back after it; without either, the default.
secure="WIX_UPGRADE_DETECTED;WIX_DOWNGRADE_DETECTED"
kept=0
# The UI sequence runs AppSearch too, before the execute sequence runs it
# again: the same actions there keep a value given on the command line of
# an interactive or /qr install from being replaced by the kept one.
keep_property() { # property default
  sql "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('$1_DEFAULT', '$2')"
  set_property "Save$1" "$1_GIVEN" "[$1]" $((40 + kept)) "$1"
  set_property "Restore$1" "$1" "[$1_GIVEN]" $((51 + 2 * kept)) "$1_GIVEN"
  set_property "Default$1" "$1" "[$1_DEFAULT]" $((52 + 2 * kept)) "NOT $1"
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('Save$1', '$1', $((40 + kept)))"
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('Restore$1', '$1_GIVEN', $((51 + 2 * kept)))"
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('Default$1', 'NOT $1', $((52 + 2 * kept)))"
  secure="$secure;$1;$1_GIVEN"
  kept=$((kept + 1))
}
keep_property LANG en_US.UTF-8
keep_property ALERTSMAX 67108864
keep_property ALERTSKEEP 5
set_property InstallLocation ARPINSTALLLOCATION '[INSTALLDIR]' 1001 ''
# Type 19: the install ends (1603) with the message in its log and, in an
# interactive install, on the screen. Both sequences: the UI sequence runs
# first where there is one. The service reads a positive decimal number and
# would quietly take its default for anything else. (A number compared with
# an integer is false when it is not one; Windows Installer's integers go up
# to 2147483647.)
refuse() { # name condition message sequence
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 19, '', '$3')"
  sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $4)"
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $4)"
}
refuse BadAlertsMax 'ALERTSMAX AND NOT (ALERTSMAX >= 1) AND NOT REMOVE~="ALL"' \
  'ALERTSMAX=[ALERTSMAX] is not a number of bytes: give a whole number from 1 to 2147483647, without a unit.' 60
refuse BadAlertsKeep 'ALERTSKEEP AND NOT (ALERTSKEEP >= 1) AND NOT REMOVE~="ALL"' \
  'ALERTSKEEP=[ALERTSKEEP] is not a number of files: give a whole number from 1 to 999.' 61
# The service as meant: normal error control, plus 0x8000, vital (the
# install fails when the service cannot be installed). wixl drops Vital.
sql "UPDATE \`ServiceInstall\` SET \`ErrorControl\` = 32769 WHERE \`ServiceInstall\` = 'Service'"
# Deferred, not impersonated (SYSTEM), exit code checked: 34 + 1024 + 2048.
# A failure ends the install (1603, rolled back) with message 1722, which
# names the action and its command line.
checked_action() { # name sequence program arguments [condition]
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 3106, 'System64Folder', '\"[System64Folder]$3\" $4')"
  sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '${5:-NOT REMOVE~=\"ALL\"}', $2)"
}
# TASKFILE must name a file that can be read: read once, before anything
# is changed (immediate, 34: its exit code is checked, as the installing
# account).
sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('TaskFileUnreadable', 34, 'System64Folder', '\"[System64Folder]cmd.exe\" /d /c type \"[TASKFILE]\" >nul')"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('TaskFileUnreadable', 'TASKFILE AND NOT REMOVE~=\"ALL\"', 1490)"
# A data folder made before the install by someone else: after the folder's
# own rules are set (CreateFolders, MsiLockPermissionsEx, owner SYSTEM) and
# the files installed, and before the service starts. SYSTEM becomes the
# owner of the files the service writes (a user who owned alerts.log could
# give themselves read access to the lines the service appends), and every
# entry takes the folder's rules, dropping any a user set. tasks.txt keeps
# its owner: one a user made is refused by the service, which says why
# (taking it over here would make a user's tasks the service's). Then the
# service may read tasks.txt, and not change it.
checked_action DataFolderOwner 4010 icacls.exe '"[DATADIR]." /setowner *S-1-5-18 /C /L'
# cmd.exe: icacls fails on a pattern that matches nothing.
files_owner() { # name sequence pattern
  checked_action "$1" "$2" cmd.exe \
    "/d /c if exist \"[DATADIR]$3\" \"[System64Folder]icacls.exe\" \"[DATADIR]$3\" /setowner *S-1-5-18 /T /C /L"
}
files_owner DataFilesOwnerLog 4012 '*.log'
files_owner DataFilesOwnerDat 4014 '*.dat'
checked_action DataFolderReset 4020 icacls.exe '"[DATADIR]*" /reset /T /C /L'
checked_action TaskFileReadOnly 4030 icacls.exe \
  "\"[DATADIR]tasks.txt\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F *$service_sid:RX /C /L"
sql "INSERT INTO \`Error\` (\`Error\`, \`Message\`) VALUES (1722, 'The install stopped: its action [2] failed ([3][4]). TaskFileUnreadable: TASKFILE names a file that is missing or cannot be read. DataFolderOwner, DataFilesOwner, DataFolderReset, TaskFileReadOnly: the owner or the access rules of %ProgramData%\\brantle could not be set.')"
# 256: 64-bit; 16: permanent; 128: never overwrite an existing key file.
sql "UPDATE \`Component\` SET \`Attributes\` = 272 WHERE \`Component\` = 'DataFolder'"
sql "UPDATE \`Component\` SET \`Attributes\` = 400, \`Condition\` = 'NOT TASKFILE AND NOT (LANG >< \"zh\")' WHERE \`Component\` = 'TasksEn'"
sql "UPDATE \`Component\` SET \`Attributes\` = 400, \`Condition\` = 'NOT TASKFILE AND LANG >< \"zh\"' WHERE \`Component\` = 'TasksZh'"
# wixl writes "#%" as the escaped "##%": the value would be a literal string.
sql "UPDATE \`Registry\` SET \`Value\` = '#%[#brantle.exe]' WHERE \`Registry\` = 'EventMessageFile'"
sql "UPDATE \`File\` SET \`Version\` = '$version.0', \`Language\` = '1033' WHERE \`File\` = 'brantle.exe'"
# TASKFILE=<path>: that file is copied to the data folder's tasks.txt
# (MoveFile table, MoveFiles action, before the service starts) when none
# is there, or in any case with TASKFILE_OVERWRITE=1; the installer's own
# task file is then not installed. TASKS_FOUND: AppSearch finds an existing
# tasks.txt there.
table Signature \
  "Signature${tab}FileName${tab}MinVersion${tab}MaxVersion${tab}MinSize${tab}MaxSize${tab}MinDate${tab}MaxDate${tab}Languages" \
  "s72${tab}s255${tab}S20${tab}S20${tab}I4${tab}I4${tab}I4${tab}I4${tab}S255" \
  "Signature${tab}Signature" \
  "TasksFile${tab}tasks.txt${tab}${tab}${tab}${tab}${tab}${tab}${tab}"
table DrLocator \
  "Signature_${tab}Parent${tab}Path${tab}Depth" \
  "s72${tab}S72${tab}S255${tab}I2" \
  "DrLocator${tab}Signature_${tab}Parent${tab}Path" \
  "TasksFile${tab}${tab}[CommonAppDataFolder]brantle${tab}0"
table MoveFile \
  "FileKey${tab}Component_${tab}SourceName${tab}DestName${tab}SourceFolder${tab}DestFolder${tab}Options" \
  "s72${tab}s72${tab}L255${tab}L255${tab}S72${tab}s72${tab}i2" \
  "MoveFile${tab}FileKey" \
  "GivenTaskFile${tab}GivenTasks${tab}${tab}tasks.txt${tab}TASKFILE${tab}DATADIR${tab}0"
sql "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('TASKS_FOUND', 'TasksFile')"
given='TASKFILE AND (TASKFILE_OVERWRITE = "1" OR NOT TASKS_FOUND)'
# 256: 64-bit; 64: the condition is looked at again at every reinstall. The
# component holds no file (the data folder is its key).
sql "INSERT INTO \`Component\` (\`Component\`, \`ComponentId\`, \`Directory_\`, \`Attributes\`, \`Condition\`) VALUES ('GivenTasks', '{5E0C2A17-3D4B-4F6A-9B81-C2D3E4F5A609}', 'DATADIR', 320, '$given')"
sql "INSERT INTO \`FeatureComponents\` (\`Feature_\`, \`Component_\`) VALUES ('Complete', 'GivenTasks')"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('MoveFiles', 3800)"
secure="$secure;TASKFILE;TASKFILE_OVERWRITE"
# METRICSDIR=<folder>: the service writes brantle.prom there (windows_exporter's
# text-file collector reads it). Kept for the next upgrade like LANG, but
# with no default (an empty property cannot be a Property row). Before the
# service starts, the folder is made when missing and its ACL gains modify
# for the service's SID (the account name is translated on non-English
# Windows); existing entries are left, so the exporter keeps its access.
# Exit codes are not checked: mkdir fails on a folder that exists.
set_property SaveMETRICSDIR METRICSDIR_GIVEN "[METRICSDIR]" 49 METRICSDIR
set_property RestoreMETRICSDIR METRICSDIR "[METRICSDIR_GIVEN]" 99 METRICSDIR_GIVEN
metrics_action() { # name sequence exe arguments
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 3170, 'System64Folder', '\"[System64Folder]$3\" $4')"
  sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', 'METRICSDIR AND NOT REMOVE~=\"ALL\"', $2)"
}
metrics_action MetricsFolder 5850 cmd.exe "/c mkdir \"[METRICSDIR]\""
metrics_action MetricsFolderAcl 5860 icacls.exe "\"[METRICSDIR]\" /grant *$service_sid:(OI)(CI)M"
secure="$secure;METRICSDIR;METRICSDIR_GIVEN"
sql "UPDATE \`Property\` SET \`Value\` = '$secure' WHERE \`Property\` = 'SecureCustomProperties'"
(cd "$idt" && msibuild "$out" -i MsiLockPermissionsEx.idt -i Signature.idt -i DrLocator.idt -i MoveFile.idt "${q[@]}")
