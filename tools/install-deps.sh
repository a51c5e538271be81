#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing brantle need,
# when any of them is missing. With --build, only what building the native
# program and running the demo need; with --package, what make package needs;
# with --bench, what make bench needs; with --soak, what make soak needs;
# with --daemon-soak, what make daemon-soak needs.
set -euo pipefail
if [ "${1:-}" = --build ]; then
  pkgs=(g++ cmake ninja-build make python3)
elif [ "${1:-}" = --package ]; then
  pkgs=(g++ cmake ninja-build make g++-mingw-w64-x86-64-posix dpkg-dev zip wixl msitools python3 osslsigncode)
elif [ "${1:-}" = --soak ]; then
  pkgs=(g++ cmake ninja-build make python3 logrotate gzip)
elif [ "${1:-}" = --daemon-soak ]; then
  pkgs=(g++ cmake ninja-build make python3 logrotate gzip nginx-light util-linux)
elif [ "${1:-}" = --bench ]; then
  pkgs=(g++ cmake ninja-build make python3 unicode-data ripgrep)
else
  pkgs=(g++ cmake ninja-build make googletest
        g++-mingw-w64-x86-64-posix wine wine64
        python3 python3-pytest python3-pytest-xdist
        unicode-data procps ccache clang clang-format clang-tidy libfuzzer-14-dev logrotate
        dpkg-dev lintian zip unzip man-db groff-base systemd file wixl msitools
        g++-aarch64-linux-gnu qemu-user
        osslsigncode openssl prometheus prometheus-node-exporter prometheus-alertmanager)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: not root; run as root or install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
