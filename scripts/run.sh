#!/usr/bin/env bash
# Builds the server and runs it: plugin-host loads Plugins/VemoFTP.so from build/stage/.
# Extra arguments go to plugin-host (for example --start to start the FTP server at once).
set -euo pipefail
cd "$(dirname "$0")/.."

# The server links OpenSSL (FTPS); build.sh installs its headers, this its runtime. The
# administration window needs Qt's runtime and a font with Chinese glyphs.
bash scripts/ensure-packages.sh libssl3 libsystemd0 libpq5 libcpp-httplib0.11 libqt6widgets6 libqt6gui6 fonts-wqy-zenhei
# Only what running needs: the host, the module (which brings the window library along)
# and vemo-admin; the tests are built by scripts/test.sh.
bash scripts/build.sh default plugin-host VemoFTP vemo-admin
exec build/stage/plugin-host "$@"
