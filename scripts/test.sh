#!/usr/bin/env bash
# Runs every test: the normal build, the address+undefined sanitizer build and the
# thread sanitizer build.
# Installs what is missing (build tools, GoogleTest, the FTP clients the end-to-end tests
# drive: curl, lftp, Python's ftplib; and for the administration window Qt 6, a Chinese
# font, Xvfb and the X tools its end-to-end test uses).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh g++ cmake ninja-build libgtest-dev libgmock-dev \
  python3 curl lftp procps \
  qt6-base-dev libqt6widgets6 libqt6gui6 fonts-wqy-zenhei xvfb xauth xdotool x11-utils binutils

jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== build and test: $preset ==="
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs"
done
