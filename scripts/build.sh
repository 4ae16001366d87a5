#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default"), installing the build tools first
# (Qt 6's development files too: the administration window is built with them).
# Usage: build.sh [PRESET [TARGET...]]: with targets, only those (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
shift || true
targets=()
if (($# > 0)); then
  targets=(--target "$@")
fi
bash scripts/ensure-packages.sh g++ cmake ninja-build libgtest-dev libgmock-dev libssl-dev libcrypt-dev libsystemd-dev pkg-config \
  qt6-base-dev libpq-dev nlohmann-json3-dev qt6-tools-dev qt6-l10n-tools libcpp-httplib-dev
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
