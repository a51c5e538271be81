#!/usr/bin/env bash
# Builds the Windows installer: make-msi.sh VERSION STAGE OUT.msi, where
# STAGE holds brantle.exe, README.md and LICENSE. wixl (msitools) compiles
# brantle.wxs; msibuild then adds what wixl cannot express:
#   - MsiLockPermissionsEx: %ProgramData%\brantle is SYSTEM's and the
#     administrators' (full control), the service's virtual account may
#     modify what it holds, and nobody else has access; the folder does not
#     inherit from %ProgramData% (where every user may create files);
#   - MsiServiceConfig: automatic start, delayed;
#   - MsiServiceConfigFailureActions: restarted one minute after a failure;
#   - the MsiConfigureServices action that applies the two.
# The component rows of the data folder are marked permanent, so that
# uninstalling leaves the folder and its files.
set -euo pipefail
version=$1 stage=$2
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$out"
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$out" "$here/brantle.wxs")

# The SID of NT SERVICE\brantle: S-1-5-80- and the SHA-1 of the service
# name in capitals, UTF-16LE, as five little-endian 32-bit numbers.
service_sid=$(python3 -c '
import hashlib, struct
d = hashlib.sha1("BRANTLE".encode("utf-16-le")).digest()
print("S-1-5-80-" + "-".join(str(x) for x in struct.unpack("<5I", d)))')

idt=$(mktemp -d)
trap 'rm -rf "$idt"' EXIT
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
  "DataFolderAcl${tab}DATADIR${tab}CreateFolder${tab}D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;$service_sid)${tab}"
# Event 1: at install. ConfigType 3: SERVICE_CONFIG_DELAYED_AUTO_START_INFO.
table MsiServiceConfig \
  "MsiServiceConfig${tab}Name${tab}Event${tab}ConfigType${tab}Argument${tab}Component_" \
  "s72${tab}l255${tab}i2${tab}i4${tab}S0${tab}s72" \
  "MsiServiceConfig${tab}MsiServiceConfig" \
  "DelayedStart${tab}brantle${tab}1${tab}3${tab}1${tab}Program"
# Restart (action 1) after 60 s, three times; the count starts again after
# a day without failure.
table MsiServiceConfigFailureActions \
  "MsiServiceConfigFailureActions${tab}Name${tab}Event${tab}ResetPeriod${tab}RebootMessage${tab}Command${tab}Actions${tab}DelayActions${tab}Component_" \
  "s72${tab}l255${tab}i2${tab}I4${tab}L255${tab}L255${tab}S0${tab}S0${tab}s72" \
  "MsiServiceConfigFailureActions${tab}MsiServiceConfigFailureActions" \
  "RestartOnFailure${tab}brantle${tab}1${tab}86400${tab}${tab}${tab}1[~]1[~]1${tab}60000[~]60000[~]60000${tab}Program"
(cd "$idt" && msibuild "$out" -i MsiLockPermissionsEx.idt -i MsiServiceConfig.idt \
  -i MsiServiceConfigFailureActions.idt \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('MsiConfigureServices', 5850)" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 272 WHERE \`Component\` = 'DataFolder'" \
  -q "UPDATE \`Property\` SET \`Value\` = 'WIX_UPGRADE_DETECTED;WIX_DOWNGRADE_DETECTED;LANG' WHERE \`Property\` = 'SecureCustomProperties'")
