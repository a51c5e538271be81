#!/usr/bin/env bash
# Checks the artefacts that make package put into dist/. One check per call:
#   lintian   lintian on the .deb: no error, no warning that is not overridden
#   deb       the .deb's files, links and modes; maintainer scripts pass sh -n;
#             the unpacked program starts and prints the version
#   tarball   the tarball's files and modes
#   unit      systemd-analyze verify on the unit, against the unpacked .deb
#   man       the man page renders without warnings
#   rules     promtool check rules on the Prometheus rules the .deb installs
#   msi       the installer's tables (packaging/check_msi.py, msitools)
#   msi-wine  the installer installed, fed, stopped, removed and upgraded
#             under Wine, in a prefix of its own
#   sign      brantle.exe and the MSI signed as make package signs them,
#             with a CA and a code-signing certificate made here: both pass
#             osslsigncode verify against that CA, and fail it once a byte is
#             changed; without a certificate the files stay unsigned
#   zip-wine  the zip unpacked into an empty folder and brantle.exe run there
#             under Wine (needs WINEPREFIX set up, as run-tests.sh does)
set -uo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt 2>/dev/null)
deb=dist/brantle_${version}_amd64.deb
tarball=dist/brantle-${version}-linux-x86_64.tar.gz
zipfile=dist/brantle-${version}-windows-x64.zip
msifile=dist/brantle-${version}-x64.msi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

need() {
  for f in "$@"; do [ -f "$f" ] || fail "$f is missing (make package)"; done
}

check_lintian() {
  need "$deb"
  command -v lintian >/dev/null || fail "lintian is not installed"
  # Overridden tags are not shown; any error or warning left fails the check.
  local rc=0
  lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$scratch/lintian" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$scratch/lintian"
  [ "$rc" = 0 ] || fail "lintian reported errors or warnings"
  echo "lintian: no errors, no warnings ($(lintian --version))"
}

# Expected entries of the .deb: mode owner path [-> target]
expected_deb() {
  cat <<'EOF'
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/brantle/
-rw-r--r-- root/root ./etc/brantle/tasks.txt
drwxr-xr-x root/root ./etc/logrotate.d/
-rw-r--r-- root/root ./etc/logrotate.d/brantle
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/brantle.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/brantle
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/brantle/
-rw-r--r-- root/root ./usr/share/doc/brantle/README.md
-rw-r--r-- root/root ./usr/share/doc/brantle/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/brantle/copyright
drwxr-xr-x root/root ./usr/share/brantle/
-rw-r--r-- root/root ./usr/share/brantle/brantle.rules.yml
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/brantle.1.gz
drwxr-xr-x root/root ./var/
drwxr-xr-x root/root ./var/lib/
drwxr-xr-x root/root ./var/lib/brantle/
lrwxrwxrwx root/root ./var/lib/brantle/tasks.txt -> /etc/brantle/tasks.txt
EOF
}

check_deb() {
  need "$deb"
  # dpkg-deb -c: mode, owner/group, size, date, time, path [-> target]
  dpkg-deb -c "$deb" | awk '$6 != "./" { $3 = $4 = $5 = ""; print }' | sed 's/   */ /g' |
    sort -k3 >"$scratch/actual"
  expected_deb | sort -k3 >"$scratch/expected"
  diff -u "$scratch/expected" "$scratch/actual" || fail "the .deb's entries differ from the expected list"

  dpkg-deb -e "$deb" "$scratch/control"
  for s in postinst prerm postrm; do
    [ "$(stat -c %a "$scratch/control/$s")" = 755 ] || fail "$s is not mode 0755"
    sh -n "$scratch/control/$s" || fail "$s does not pass sh -n"
  done
  printf '/etc/brantle/tasks.txt\n/etc/logrotate.d/brantle\n' | diff -u - "$scratch/control/conffiles" ||
    fail "conffiles differ"
  grep -qx "Version: $version" "$scratch/control/control" || fail "control does not hold Version: $version"
  grep -q '^Depends: .*libc6' "$scratch/control/control" || fail "control does not depend on libc6"
  (cd "$scratch/control" && sed 's/  */ /' md5sums | head -1 >/dev/null) || fail "no md5sums"

  local root=$scratch/root
  dpkg -x "$deb" "$root" || fail "dpkg -x failed"
  (cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") || fail "md5sums do not match the files"
  local f
  while read -r mode path; do
    f=$root/$path
    [ "$(stat -c %a "$f")" = "$mode" ] || fail "/$path has mode $(stat -c %a "$f"), expected $mode"
  done <<'EOF'
755 usr/bin/brantle
644 lib/systemd/system/brantle.service
644 etc/brantle/tasks.txt
644 etc/logrotate.d/brantle
644 usr/share/man/man1/brantle.1.gz
644 usr/share/doc/brantle/copyright
644 usr/share/brantle/brantle.rules.yml
EOF
  [ "$(readlink "$root/var/lib/brantle/tasks.txt")" = /etc/brantle/tasks.txt ] || fail "tasks.txt link"
  file -b "$root/usr/bin/brantle" | grep -q 'x86-64.*stripped' || fail "usr/bin/brantle is not a stripped x86-64 program"

  # The packaged program in a directory laid out as the service's: tasks.txt
  # is a link to the task file elsewhere. The link's target exists, so it is
  # read (its one task keeps the program running until the timeout ends it,
  # where a task file without tasks would end it at once) and nothing is
  # written over it.
  mkdir "$scratch/run" "$scratch/etc"
  local tasks='T | ./nothing-matches-*.log | Error'
  printf '%s\n' "$tasks" >"$scratch/etc/tasks.txt"
  ln -s "$scratch/etc/tasks.txt" "$scratch/run/tasks.txt"
  local out rc
  out=$(cd "$scratch/run" && LANG=C timeout 3 "$root/usr/bin/brantle")
  rc=$?
  echo "$out" | head -1 | grep -q "^brantle v$version | " || fail "banner without v$version: $out"
  [ $rc = 124 ] || fail "the program ended (status $rc): the linked task file was not read"
  [ -L "$scratch/run/tasks.txt" ] && [ "$(cat "$scratch/etc/tasks.txt")" = "$tasks" ] ||
    fail "the linked task file was replaced or rewritten"
  echo "deb: $(wc -l <"$scratch/expected") entries as expected; scripts pass sh -n; the program prints v$version and reads a linked task file"
}

check_tarball() {
  need "$tarball"
  local name=brantle-${version}-linux-x86_64
  tar -tvzf "$tarball" | awk '{ print $1, $2, $6 }' | sort -k3 >"$scratch/actual"
  sort -k3 >"$scratch/expected" <<EOF
drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/README.md
-rwxr-xr-x 0/0 $name/brantle
-rw-r--r-- 0/0 $name/brantle.1
-rw-r--r-- 0/0 $name/brantle.logrotate
-rw-r--r-- 0/0 $name/brantle.rules.yml
-rw-r--r-- 0/0 $name/brantle.service
EOF
  diff -u "$scratch/expected" "$scratch/actual" || fail "the tarball's entries differ from the expected list"
  echo "tarball: entries and modes as expected"
}

check_unit() {
  need "$deb"
  # make test installs systemd: a missing tool is a failure, not a pass.
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (package systemd)"
  local root=$scratch/root
  dpkg -x "$deb" "$root" || fail "dpkg -x failed"
  # Against the unpacked package: the program named by ExecStart must exist
  # there, and Documentation=man:brantle(1) is looked up in its man pages. The
  # system's own units are copied beside it for the targets it refers to.
  cp -an /lib/systemd/system/. "$root/lib/systemd/system/" 2>/dev/null
  local out
  out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
    "$root/lib/systemd/system/brantle.service" 2>&1)
  local rc=$?
  [ -z "$out" ] || echo "$out"
  [ $rc = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify reported problems"
  echo "unit: systemd-analyze verify clean ($(systemd-analyze --version | head -1))"
  systemd-analyze security --offline=yes --root="$root" "$root/lib/systemd/system/brantle.service" 2>/dev/null |
    tail -1
}

check_man() {
  need "$deb"
  local root=$scratch/root
  dpkg -x "$deb" "$root" || fail "dpkg -x failed"
  local page=$root/usr/share/man/man1/brantle.1.gz
  local out
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out"; fail "man reported warnings"; }
  out=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$out" ] || { echo "$out"; fail "groff reported warnings"; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'brantle - watch log files for keywords' ||
    fail "the rendered page lacks its NAME line"
  echo "man: renders without warnings"
}

check_msi() {
  need "$msifile"
  /usr/bin/python3 packaging/check_msi.py tables "$msifile"
}

check_msi_wine() {
  need "$msifile" build-win/brantle.exe
  # The same program as a higher version, for the major upgrade.
  local next stage=$scratch/next
  next=$(echo "$version" | awk -F. '{print $1 "." $2 "." $3 + 1}')
  mkdir "$stage"
  cp build-win/brantle.exe README.md LICENSE "$stage/"
  bash packaging/windows/make-msi.sh "$next" "$stage" "$scratch/upgrade.msi" || fail "cannot build the upgrade"
  # And the same version built again: another ProductCode.
  bash packaging/windows/make-msi.sh "$version" "$stage" "$scratch/rebuild.msi" || fail "cannot build the rebuild"
  /usr/bin/python3 packaging/check_msi.py wine "$msifile" "$scratch/upgrade.msi" "$scratch/rebuild.msi"
}

check_sign() {
  need "$zipfile" "$msifile"
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed"
  local d=$scratch/sign
  mkdir "$d"
  # A CA, and a code-signing certificate it issued.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
    -subj "/CN=brantle test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || fail "cannot make the CA"
  openssl req -newkey rsa:2048 -nodes -keyout "$d/signer.key" -out "$d/signer.csr" \
    -subj "/CN=brantle test signer" 2>/dev/null || fail "cannot make the signer's request"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$d/ext"
  openssl x509 -req -in "$d/signer.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext" -out "$d/signer.pem" 2>/dev/null || fail "cannot issue the signing certificate"
  unzip -q -d "$d" "$zipfile" brantle.exe || fail "unzip failed"
  cp "$msifile" "$d/brantle.msi"
  local f out
  # Unsigned without a certificate, and said so.
  out=$(env -u SIGN_CERT -u SIGN_PKCS12 bash packaging/windows/sign.sh "$d/brantle.exe" 2>&1) ||
    fail "sign.sh without a certificate failed: $out"
  grep -q "left unsigned" <<<"$out" || fail "sign.sh without a certificate did not say so: $out"
  osslsigncode verify -CAfile "$d/ca.pem" -in "$d/brantle.exe" >/dev/null 2>&1 &&
    fail "brantle.exe passes verify before it was signed"
  # A PEM certificate and key for the exe, the same as PKCS#12 with a
  # password read from a file for the MSI.
  SIGN_CERT=$d/signer.pem SIGN_KEY=$d/signer.key bash packaging/windows/sign.sh "$d/brantle.exe" ||
    fail "signing brantle.exe failed"
  echo "test password" >"$d/pass"
  openssl pkcs12 -export -in "$d/signer.pem" -inkey "$d/signer.key" -passout "file:$d/pass" \
    -out "$d/signer.p12" || fail "cannot make the PKCS#12 file"
  SIGN_PKCS12=$d/signer.p12 SIGN_PASS_FILE=$d/pass bash packaging/windows/sign.sh "$d/brantle.msi" ||
    fail "signing the MSI failed"
  for f in brantle.exe brantle.msi; do
    osslsigncode verify -CAfile "$d/ca.pem" -in "$d/$f" >"$d/verify" 2>&1 ||
      { cat "$d/verify"; fail "$f does not pass osslsigncode verify"; }
    grep -q "CN=brantle test signer" "$d/verify" || { cat "$d/verify"; fail "$f is not signed by the test signer"; }
  done
  # One byte changed after signing: halfway into the program, and in the
  # MSI's cabinet (which holds the files).
  local at
  at=$(($(stat -c %s "$d/brantle.exe") / 2))
  printf '\377' | dd of="$d/brantle.exe" bs=1 seek="$at" conv=notrunc status=none
  at=$(grep -abo -m1 'MSCF' "$d/brantle.msi" | cut -d: -f1)
  [ -n "$at" ] || fail "no cabinet found in the MSI"
  printf '\377' | dd of="$d/brantle.msi" bs=1 seek="$((at + 200))" conv=notrunc status=none
  for f in brantle.exe brantle.msi; do
    osslsigncode verify -CAfile "$d/ca.pem" -in "$d/$f" >"$d/verify" 2>&1 &&
      { cat "$d/verify"; fail "$f passes osslsigncode verify after a byte was changed"; }
    grep -q "MISMATCH" "$d/verify" || { cat "$d/verify"; fail "$f fails verify, but not for its changed digest"; }
  done
  echo "sign: brantle.exe (PEM) and the MSI (PKCS#12, password from a file) verify against the test CA, and fail once a byte changes; unsigned without a certificate"
}

# Waits up to $2 seconds for file $1 to hold text $3.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

check_zip_wine() {
  need "$zipfile"
  [ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set (run from tools/run-tests.sh)"
  local dir=$scratch/unpacked
  mkdir "$dir"
  unzip -q -d "$dir" "$zipfile" || fail "unzip failed"
  printf '%s\n' LICENSE README.md brantle.exe tasks.example.txt |
    diff -u - <(cd "$dir" && ls) || fail "the zip's files differ"
  # The default task file follows ./logs/app*.log: one log, then a line.
  mkdir "$dir/logs"
  printf '2026-12-15 10:00:00 ERROR written before brantle started\n' >"$dir/logs/app1.log"
  (cd "$dir" && LANG=C exec wine brantle.exe >console.txt 2>/dev/null </dev/null) &
  local pid=$!
  local ok=1
  if ! wait_for "$dir/console.txt" 60 "[NEW] Latest log found"; then
    echo "no new-file notice within 60 s"; ok=0
  fi
  if [ $ok = 1 ]; then
    printf '2026-12-15 10:00:01 ERROR payment declined\n' >>"$dir/logs/app1.log"
    wait_for "$dir/alerts.log" 30 "(Error) 2026-12-15 10:00:01 ERROR payment declined" ||
      { echo "no alert record within 30 s"; ok=0; }
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- console"; cat "$dir/console.txt"; echo "--- alerts.log"; cat "$dir/alerts.log" 2>/dev/null
  [ $ok = 1 ] || fail "brantle.exe from the zip did not report the match"
  grep -q "before brantle started" "$dir/alerts.log" && fail "a line written before start-up was reported"
  grep -q "^brantle v$version | " "$dir/console.txt" || fail "banner without v$version"
  grep -q '\[MATCH\] \[App_Monitor\] Key \[Error\]: 2026-12-15 10:00:01 ERROR payment declined' \
    "$dir/console.txt" || fail "no match line on the console"
  [ "$(wc -c <"$dir/tasks.txt")" = 142 ] && grep -qx 'App_Monitor | ./logs/app\*.log | Error,Critical' "$dir/tasks.txt" ||
    fail "the default tasks.txt was not written"
  echo "zip: brantle.exe from a fresh folder wrote its default tasks.txt and reported the match"
}

check_rules() {
  need "$deb"
  command -v promtool >/dev/null || fail "promtool is not installed (package prometheus)"
  local root=$scratch/root
  dpkg -x "$deb" "$root" || fail "dpkg -x failed"
  promtool check rules "$root/usr/share/brantle/brantle.rules.yml" || fail "promtool check rules failed"
}

case "${1:-}" in
  lintian) check_lintian ;;
  deb) check_deb ;;
  tarball) check_tarball ;;
  unit) check_unit ;;
  man) check_man ;;
  rules) check_rules ;;
  msi) check_msi ;;
  msi-wine) check_msi_wine ;;
  sign) check_sign ;;
  zip-wine) check_zip_wine ;;
  *) echo "usage: $0 lintian|deb|tarball|unit|man|rules|msi|msi-wine|sign|zip-wine" >&2; exit 2 ;;
esac
