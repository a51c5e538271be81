#!/usr/bin/env bash
# Builds the release artefacts into dist/ from the native build (build/) and
# the Windows build (build-win/): the Windows installer (MSI) and zip, the
# Debian package and the Linux tarball. The version is the one CMakeLists.txt sets in project().
#
# The .deb is put together here and packed with dpkg-deb rather than by
# CPack: the three artefacts come from two build trees (native and mingw-w64)
# with three different layouts, and the Debian package needs conffiles,
# maintainer scripts, a changelog, md5sums, root ownership and exact modes,
# which are plainer to state as files than as CPack variables.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "make-packages: no version in build/CMakeCache.txt; run make build first" >&2
  exit 1
fi
for f in build/brantle build-win/brantle.exe; do
  [ -f "$f" ] || { echo "make-packages: $f is missing; run make build build-win" >&2; exit 1; }
done

# One time stamp for every file in every artefact, so that packing the same
# sources twice gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
date_rfc2822=$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
date_month=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" +"%B %Y")

dist=dist
stage=$dist/stage
rm -rf "$stage"
mkdir -p "$stage"
trap 'rm -rf "$stage"' EXIT

deb=brantle_${version}_amd64.deb
tarball=brantle-${version}-linux-x86_64.tar.gz
zipfile=brantle-${version}-windows-x64.zip
msifile=brantle-${version}-x64.msi
rm -f "$dist/$deb" "$dist/$tarball" "$dist/$zipfile" "$dist/$msifile"

manpage() {
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_month/g" packaging/brantle.1
}

# --- Debian package ---------------------------------------------------------
root=$stage/deb
install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/lib/systemd/system" \
  "$root/etc/brantle" "$root/etc/logrotate.d" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/brantle" "$root/usr/share/brantle" "$root/var/lib/brantle"
install -m 0755 build/brantle "$root/usr/bin/brantle"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/brantle"
install -m 0644 packaging/brantle.service "$root/lib/systemd/system/brantle.service"
install -m 0644 packaging/debian/tasks.txt "$root/etc/brantle/tasks.txt"
install -m 0644 packaging/brantle.logrotate "$root/etc/logrotate.d/brantle"
# Prometheus' alerting rules for the metrics file, for the monitoring server.
install -m 0644 packaging/brantle.rules.yml "$root/usr/share/brantle/brantle.rules.yml"
# The service's working directory holds the task file only as a link to the
# configuration file, so that upgrades keep the admin's edits.
ln -s /etc/brantle/tasks.txt "$root/var/lib/brantle/tasks.txt"
manpage | gzip -9n >"$root/usr/share/man/man1/brantle.1.gz"
install -m 0644 packaging/debian/copyright "$root/usr/share/doc/brantle/copyright"
install -m 0644 README.md "$root/usr/share/doc/brantle/README.md"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE_RFC2822@/$date_rfc2822/g" packaging/debian/changelog.in |
  gzip -9n >"$root/usr/share/doc/brantle/changelog.gz"
chmod 0644 "$root/usr/share/man/man1/brantle.1.gz" "$root/usr/share/doc/brantle/changelog.gz"

# The library dependencies, as dpkg-shlibdeps works them out from the binary.
# It wants a debian/control and the binary where debhelper would put it.
install -D -m 0755 "$root/usr/bin/brantle" "$stage/shlibs/debian/brantle/usr/bin/brantle"
mkdir "$stage/shlibs/debian/brantle/DEBIAN"
printf 'Source: brantle\n\nPackage: brantle\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O -edebian/brantle/usr/bin/brantle |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-packages: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

for s in postinst prerm postrm; do
  install -m 0755 "packaging/debian/$s" "$root/DEBIAN/$s"
done
install -m 0644 packaging/debian/conffiles "$root/DEBIAN/conffiles"
size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/g" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/$deb" >/dev/null

# --- Linux tarball ------------------------------------------------------------
name=brantle-${version}-linux-x86_64
dir=$stage/$name
install -d -m 0755 "$dir"
install -m 0755 "$root/usr/bin/brantle" "$dir/brantle"
install -m 0644 README.md LICENSE packaging/brantle.service packaging/brantle.rules.yml "$dir/"
install -m 0644 packaging/brantle.logrotate "$dir/brantle.logrotate"
manpage >"$dir/brantle.1"
chmod 0644 "$dir/brantle.1"
find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -cf - "$name" | gzip -9n >"$dist/$tarball"

# --- Windows zip ----------------------------------------------------------------
# Flat: unpacked into a folder, brantle.exe sits beside the files it writes.
# For running in a console; the service comes with the MSI.
win=$stage/windows
install -d -m 0755 "$win"
install -m 0755 build-win/brantle.exe "$win/brantle.exe"
x86_64-w64-mingw32-strip --strip-unneeded "$win/brantle.exe"
install -m 0644 README.md LICENSE packaging/tasks.example.txt "$win/"
# Signed (SIGN_CERT=... SIGN_KEY=..., or SIGN_PKCS12=... SIGN_PASS_FILE=...;
# SIGN_TIMESTAMP=<RFC 3161 URL>) before it goes into the zip and the MSI.
bash packaging/windows/sign.sh "$win/brantle.exe"
find "$win" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$win" && TZ=UTC zip -q -X -D "$OLDPWD/$dist/$zipfile" brantle.exe README.md LICENSE tasks.example.txt)

# --- Windows installer --------------------------------------------------------------
bash packaging/windows/make-msi.sh "$version" "$win" "$dist/$msifile"
bash packaging/windows/sign.sh "$dist/$msifile"

ls -l "$dist/$msifile" "$dist/$zipfile" "$dist/$deb" "$dist/$tarball"
