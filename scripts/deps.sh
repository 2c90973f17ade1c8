#!/bin/sh
# Installs the Debian packages the build, tests and benchmarks need, if missing.
set -e
pkgs="build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev zlib1g-dev
libbz2-dev bzip2 gzip libdeflate-dev binutils libdivsufsort-dev
libpython3.11-testsuite git"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || true
  apt-get install -y -q $missing >/dev/null
fi
