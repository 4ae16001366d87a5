#!/usr/bin/env bash
# The window stays apart: the module, plugin-host and vemo-admin never link Qt; the
# window library exports its one entry and carries no server code (no server library on
# its link line, no server symbol in it); and without the library (or without a usable
# platform) command 3 says in one line why no window opens while the server runs on.
set -euo pipefail
stage=$1
build=$2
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
library="$stage/lib/libvemo_window.so"
readelf -d "$library" | grep -q 'NEEDED.*libQt6Widgets' || fail "the window library does not use Qt"
exports=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
[ "$exports" = "VemoWindowToolkitStart" ] || fail "window library exports: $exports"
if nm -DC --undefined-only "$library" | grep 'vemo::'; then fail "the window library needs server symbols"; fi

# Its link line names no library of the server's (the static ones are src/<part>/libvemo_*.a).
link=$(awk '/^build lib\/libvemo_window\.so|^build [^:]*\/lib\/libvemo_window\.so/ {found = 1}
            found {print} found && /^$/ {exit}' "$build/build.ninja")
[ -n "$link" ] || fail "no link step for libvemo_window.so in $build/build.ninja"
if grep -Eo 'libvemo_[a-z_]+\.a' <<<"$link" | grep -vx 'libvemo_window\.a'; then
  fail "the window library links server code"
fi

# No function or object of the server's libraries is inside it, hidden or not: the
# server's own definitions (vemo:: names) against the library's full symbol table. What
# both take from the interface header (its plain structs and abstract classes) is shared
# by design.
[ "$(nm -C --defined-only "$library" | grep -c 'vemo::MainWindow::')" -gt 0 ] ||
  fail "the window library has no symbol table to check"
interface='vemo::(SessionRow|StatusFigures|FolderCopy|AccountCopy|SettingCopy|EditOutcome|CommitOutcome|TransferLine|StatisticsUpdate|StatisticsSource|LogEvent|SaveOutcome|WindowBackend|WindowToolkit|Window)\b'
definitions() { nm -C --defined-only "$@" 2>/dev/null | awk '$2 ~ /^[TtWwDdBbRrVv]$/ {$1 = ""; $2 = ""; print substr($0, 3)}' |
  grep '^vemo::' | grep -Ev "^($interface)" | sort -u; }
# The server libraries this build makes (a build folder may keep stale ones of old names).
server=$(grep -Eo '^build src/[a-z_]+/libvemo_[a-z_]+\.a' "$build/build.ninja" | sed 's/^build //' |
  grep -v '/libvemo_window\.a$' | sed "s|^|$build/|")
[ -n "$server" ] || fail "no server libraries under $build/src"
# shellcheck disable=SC2086
shared=$(comm -12 <(definitions $server) <(definitions "$library"))
[ -z "$shared" ] || fail "server code in the window library: $(head -5 <<<"$shared")"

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
rm -f "$work/stage/lib/libvemo_window.so"
QT_QPA_PLATFORM=offscreen run_host
[ "$(grep -c 'administration window' "$work/err")" = 1 ] || fail "no one-line reason: $(cat "$work/err")"
grep -q 'cannot open: the window library .*libvemo_window.so is missing' "$work/err" ||
  fail "reason: $(cat "$work/err")"

rm -rf "$work/stage"
cp -r "$stage" "$work/stage"
QT_QPA_PLATFORM=nosuchplatform run_host
grep -q 'cannot open: Qt has no platform plug-in "nosuchplatform"' "$work/err" ||
  fail "reason: $(cat "$work/err")"

DISPLAY=/nonexistent:9 run_host
grep -q 'cannot open: no X server answers on DISPLAY' "$work/err" || fail "reason: $(cat "$work/err")"
echo PASS
