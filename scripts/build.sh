#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default"), installing the build tools first.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
bash scripts/ensure-packages.sh g++ cmake ninja-build libgtest-dev libgmock-dev libssl-dev
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
