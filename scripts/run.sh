#!/usr/bin/env bash
# Builds the server and runs it: plugin-host loads Plugins/VemoFTP.so from build/stage/.
# Extra arguments go to plugin-host (for example --start to start the FTP server at once).
set -euo pipefail
cd "$(dirname "$0")/.."

# The server links OpenSSL (FTPS); build.sh installs its headers, this its runtime.
bash scripts/ensure-packages.sh libssl3
bash scripts/build.sh default
exec build/stage/plugin-host "$@"
