#!/usr/bin/env bash
# Pictures of each tab of the administration window, from a real run of the server on
# loopback (see src/window/screenshots_main.cc), into docs/. Qt's offscreen platform draws
# them: no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh libqt6widgets6 libqt6gui6 fonts-wqy-zenhei
bash scripts/build.sh default
mkdir -p docs
QT_QPA_PLATFORM=offscreen build/src/window/vemo-window-screenshots docs
