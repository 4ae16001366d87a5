#!/usr/bin/env bash
# The window stays apart: the module, plugin-host and vemo-admin never link Qt, the
# window library exports its one entry, and without the library (or without a usable
# platform) command 3 says in one line why no window opens while the server runs on.
set -euo pipefail
stage=$1
work=$(mktemp -d)
host=""
cleanup() {
  if [ -n "$host" ]; then kill -KILL "$host" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for binary in "$stage/Plugins/VemoFTP.so" "$stage/plugin-host" "$stage/vemo-admin"; do
  if readelf -d "$binary" | grep -i 'NEEDED.*Qt'; then fail "$binary links Qt"; fi
  if nm -D "$binary" | grep -q '@Qt_6'; then fail "$binary needs Qt symbols"; fi
done
library="$stage/lib/libvemo_admin_window.so"
readelf -d "$library" | grep -q 'NEEDED.*libQt6Widgets' || fail "the window library does not use Qt"
exports=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
[ "$exports" = "VemoAdminGuiStart" ] || fail "window library exports: $exports"

# One run of the host: command 3, then quit; prints what it wrote to standard error.
run_host() {
  mkdir -p "$work/stage/Plugins/Vemo FTP Server"
  printf '# TSettings v2\r\n\r\nFirstTime = No\r\n' >"$work/stage/Plugins/Vemo FTP Server/VemoFTP.ini"
  printf '3\nquit\n' | "$work/stage/plugin-host" >"$work/out" 2>"$work/err" || fail "host exit $?: $(cat "$work/err")"
  grep -qx 'Vemo FTP Server: 离线' "$work/out" || fail "no status line: $(cat "$work/out")"
}
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY

cp -r "$stage" "$work/stage"
rm -f "$work/stage/lib/libvemo_admin_window.so"
QT_QPA_PLATFORM=offscreen run_host
[ "$(grep -c 'administration window' "$work/err")" = 1 ] || fail "no one-line reason: $(cat "$work/err")"
grep -q 'cannot open: the window library .*libvemo_admin_window.so is missing' "$work/err" ||
  fail "reason: $(cat "$work/err")"

rm -rf "$work/stage"
cp -r "$stage" "$work/stage"
QT_QPA_PLATFORM=nosuchplatform run_host
grep -q 'cannot open: Qt has no platform plug-in "nosuchplatform"' "$work/err" ||
  fail "reason: $(cat "$work/err")"

DISPLAY=/nonexistent:9 run_host
grep -q 'cannot open: no X server answers on DISPLAY' "$work/err" || fail "reason: $(cat "$work/err")"
echo PASS
