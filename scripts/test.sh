#!/usr/bin/env bash
# Runs every test: the normal build, the address+undefined sanitizer build and the
# thread sanitizer build, then builds the release preset (the benchmark's and the
# package's build, whose optimiser finds warnings of its own), then runs each libFuzzer
# target of fuzz/ for FUZZ_SECONDS (20) seconds.
# Installs what is missing (build tools, GoogleTest, OpenSSL's headers, the FTP clients the
# end-to-end tests drive: curl, lftp, Python's ftplib and ssl, rclone, ncftp; what the
# Debian package test needs: help2man for the manual pages, dpkg-dev for the library
# dependencies, man-db, logrotate, lintian, systemd's analyzer and the seccomp bindings
# that load the unit's filters without systemd; for the administration window Qt 6, a Chinese font,
# Xvfb and the X tools its end-to-end test uses; clang and its libFuzzer runtime for the
# fuzz targets; libpq's headers and the PostgreSQL server the store's tests start a cluster of;
# Pebble and lego for the certificate renewal test; Chromium, Node.js with npm, and
# Prometheus for the web administration's browser and scraping tests).
#
# `test.sh quick [FILTER]` is the developer's short loop: the normal build only, and only the
# unit tests (not those labelled e2e: end-to-end, soak, packaging, the window under Xvfb),
# those whose names match the ctest regular expression FILTER when one is given.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# > 0)) && { [[ $1 != quick ]] || (($# > 2)); }; then
  echo "usage: scripts/test.sh [quick [FILTER]]" >&2
  exit 2
fi

bash scripts/ensure-packages.sh g++ cmake ninja-build libgtest-dev libgmock-dev libssl-dev libsystemd-dev pkg-config \
  libcrypt-dev python3 curl lftp rclone ncftp procps help2man dpkg-dev man-db logrotate binutils lintian \
  systemd python3-seccomp \
  qt6-base-dev libqt6widgets6 libqt6gui6 fonts-wqy-zenhei xvfb xauth xdotool x11-utils \
  qt6-tools-dev qt6-l10n-tools \
  clang libclang-rt-14-dev libpq-dev postgresql nlohmann-json3-dev pebble lego haproxy libcpp-httplib-dev \
  chromium nodejs prometheus libcurl4-openssl-dev
# npm comes with some builds of Node.js (NodeSource's); Debian's own is a package apart.
command -v npm >/dev/null || bash scripts/ensure-packages.sh npm

jobs=$(nproc)

if [[ ${1:-} == quick ]]; then
  filter=()
  if [[ -n ${2:-} ]]; then
    filter=(-R "$2")
  fi
  echo "=== build and unit tests: default ==="
  bash scripts/build.sh default
  ctest --preset default -j "$jobs" -LE e2e "${filter[@]}"
  exit
fi
for preset in default asan tsan; do
  echo "=== build and test: $preset ==="
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== build: release, and its Debian packages ==="
bash scripts/build.sh release
# The packages as shipped: from the hardened release build, lintian's hardening tags too.
bash tests/packaging/package_test.sh build-release "$(command -v cpack)" hardened

echo "=== fuzz: every target, ${FUZZ_SECONDS:-20} s each ==="
bash fuzz/run.sh
