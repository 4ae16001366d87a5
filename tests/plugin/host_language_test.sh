#!/usr/bin/env bash
# plugin-host with Language = en: the welcome, the status lines (offline, online), the menu
# and the about box's title are English, and nothing the console shows is Chinese; a bad
# Language is logged and the Chinese texts stay.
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
cp -r "$stage" "$work/stage"
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
install="$work/stage/Plugins/Vemo FTP Server"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Starts the host over a settings file naming `language`, starts the FTP server, asks for
# the menu and the about box, and stops the host; its output is left in $work/out.
run_host() {
  rm -rf "$install" "$XDG_CONFIG_HOME"
  mkdir -p "$install"
  printf '# TSettings v2\r\n\r\nPort = %s\r\nListenAddress = "127.0.0.1"\r\nLanguage = "%s"\r\n' \
    "$port" "$1" >"$install/VemoFTP.ini"
  rm -f "$work/in"
  mkfifo "$work/in"
  "$work/stage/plugin-host" <"$work/in" >"$work/out" 2>"$work/err" &
  host=$!
  exec 3>"$work/in"
  for _ in $(seq 100); do grep -q "$2" "$work/out" 2>/dev/null && break; sleep 0.1; done
  echo 1 >&3
  for _ in $(seq 100); do grep -q "$3" "$work/out" 2>/dev/null && break; sleep 0.1; done
  echo menu >&3
  echo 7 >&3
  for _ in $(seq 50); do grep -q 'without warranty' "$work/err" 2>/dev/null && break; sleep 0.1; done
  kill -TERM "$host"
  wait "$host" || fail "host exit code $?"
  host=""
  exec 3>&-
}

run_host en 'Vemo FTP Server: offline' 'Vemo FTP Server: online'
for line in 'Welcome to Vemo FTP Server!' 'Vemo FTP Server: offline' 'Vemo FTP Server: online' \
  'Settings...' 'Help' 'About' 'To let a first user log in'; do
  grep -qF -- "$line" "$work/out" || fail "English output lacks '$line': $(cat "$work/out")"
done
grep -qF 'About' "$work/err" || fail "about box title: $(cat "$work/err")"
! LC_ALL=C grep -n '[^ -~[:space:]]' "$work/out" "$work/err" || fail "Chinese (or other) text left in English output"
grep -qx 'Language = "en"' <(tr -d '\r' <"$install/VemoFTP.ini") || fail "Language not kept in the settings file"

run_host fr 'Vemo FTP Server: 离线' 'Vemo FTP Server: 在线'
grep -qx 'Vemo FTP Server: 在线' "$work/out" || fail "a bad Language: $(cat "$work/out")"
grep -q '欢迎使用 Vemo FTP Server!' "$work/out" || fail "a bad Language: no Chinese welcome"
grep -qF 'Language must be "zh" (Chinese) or "en" (English), not "fr"' "$work/err" ||
  fail "a bad Language is not reported: $(cat "$work/err")"
echo PASS
