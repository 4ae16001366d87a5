#!/usr/bin/env bash
# plugin-host with the real module: its help, first start with the English first-run
# steps (followed to a first login), status line, exports, shut-down on SIGTERM, the stored
# install folder and the settings file it leaves.
set -euo pipefail
stage=$1
work=$(mktemp -d)
host=""
# A failed check must not leave a host running.
cleanup() {
  if [ -n "$host" ]; then kill -KILL "$host" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$stage" "$work/stage"
rm -rf "$work/stage/Plugins/Vemo FTP Server"  # a first start: no state from earlier runs
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*" >&2; exit 1; }
umask 022  # the modes below are the program's own, not a tighter umask's

# Only the two exports leave the module.
exports=$(nm -D --defined-only "$work/stage/Plugins/VemoFTP.so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
[ "$exports" = "$(printf 'GetPlugin\nGetPluginVersion')" ] || fail "exports: $exports"

# The host explains itself without loading anything; a wrong option is a usage error.
"$work/stage/plugin-host" --help >"$work/help" || fail "--help exit code $?"
for word in 'Usage: plugin-host [--start]' '--start' 'quit' 'SIGTERM' 'Exit status' \
  'registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server/Path' 'vemo-admin'; do
  grep -qF -- "$word" "$work/help" || fail "--help lacks '$word'"
done
[ "$("$work/stage/plugin-host" --version)" = 'plugin-host (Vemo FTP Server) 2.0.2' ] || fail "--version"
status=0
"$work/stage/plugin-host" --bogus >"$work/usage.out" 2>"$work/usage.err" || status=$?
[ "$status" -eq 2 ] && [ ! -s "$work/usage.out" ] && grep -q -- '--help' "$work/usage.err" ||
  fail "a wrong option: status $status, $(cat "$work/usage.err")"
[ ! -e "$XDG_CONFIG_HOME" ] || fail "--help or --version touched the registry"

install="$work/stage/Plugins/Vemo FTP Server"
mkfifo "$work/in"
"$work/stage/plugin-host" <"$work/in" >"$work/out" 2>"$work/err" &
host=$!
exec 3>"$work/in"
for _ in $(seq 100); do
  grep -q 'Vemo FTP Server: 离线' "$work/out" 2>/dev/null && grep -q '欢迎使用' "$work/out" && break
  sleep 0.1
done
grep -qx 'Vemo FTP Server: 离线' "$work/out" || fail "no stopped status: $(cat "$work/out")"
grep -q '欢迎使用 Vemo FTP Server!' "$work/out" || fail "no welcome text on first start"
# Without a display, the English first-login steps follow the welcome text, once.
for _ in $(seq 50); do grep -q 'vemo-admin --help' "$work/out" && break; sleep 0.1; done
[ "$(grep -c 'To let a first user log in' "$work/out")" = 1 ] || fail "first-run steps: $(cat "$work/out")"
welcome_line=$(grep -n '欢迎使用' "$work/out" | cut -d: -f1)
steps_line=$(grep -n 'To let a first user log in' "$work/out" | cut -d: -f1)
[ "$steps_line" -gt "$welcome_line" ] || fail "the first-run steps come before the welcome text"
grep -qF "$work/stage/vemo-admin user add NAME" "$work/out" || fail "which vemo-admin: $(cat "$work/out")"
grep -qF "ftp://NAME@HOST/FOLDER/FILE" "$work/out" || fail "no URL form: $(cat "$work/out")"

echo menu >&3
echo 3 >&3
for _ in $(seq 50); do grep -q 'needs a display' "$work/err" 2>/dev/null && break; sleep 0.1; done
grep -q 'needs a display' "$work/err" || fail "command 3 without display: $(cat "$work/err")"

kill -TERM "$host"
wait "$host" || fail "host exit code $?"
exec 3>&-
grep -q '关于 ' "$work/out" || fail "menu not printed"

registry="$XDG_CONFIG_HOME/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server/Path"
[ "$(cat "$registry")" = "$install" ] || fail "registry Path: $(cat "$registry")"
# The first start made the install folder for the server's user and group only.
[ "$(stat -c %a "$install")" = 750 ] || fail "install folder mode $(stat -c %a "$install")"

expected=$(printf '# TSettings v2\r\n\r\nFirstTime = No\r\nActive = No\r\nPort = 21\r\nStats = 0\r\nMaxUsers = 0\r\nMaxDown = 0\r\nMaxUp = 0\r\n... = Yes\r\nLogPath = "%s/VemoFTP.log"\r\nGreeting = ""\r\nBye = ""\r\nAutoBan = No\r\nAttempts = 0\r\nSpan = 0\r\nDuration = 0\r\nAdminSocket = "%s/VemoFTP.sock"\r\nListenAddress = "::"\r\nPassivePortFirst = 49152\r\nPassivePortLast = 65535\r\nPassiveAddress = ""\r\nLoginDelay = 1000\r\nLoginTimeout = 60\r\nLoginCommands = 50\r\nTlsCertFile = ""\r\nTlsKeyFile = ""\r\nTlsForLogin = No\r\nTlsForData = No\r\nTlsDataFreshSessions = No\r\nTlsImplicitPort = 0\r\nMinTransferRate = 256\r\nMinTransferRateSeconds = 60\r\nReversiblePasswords = No\r\nPasswordHashCost = 5\r\nLoginCacheSeconds = 180\r\nStore = ""\r\nLanguage = "zh"\r\nTransferLogMaxSize = 65536\r\nTransferLogKeep = 9\r\nProxyProtocol = No\r\nProxyFrom = ""\r\nWebAdminAddress = ""\r\nWebAdminPlainHttp = No\r\nMetricsAddress = ""\r\nWebAdminIdleSeconds = 900\r\nHookCommand = ""\r\nHookEvents = "*"\r\nHookTimeout = 30\r\nHookConcurrency = 2\r\nWebhookUrl = ""\r\nWebhookSecret = ""\r\nWebhookEvents = "*"\r\nQuotaRescanSeconds = 300\r\n' "$install" "$install"; echo x)
actual=$(cat "$install/VemoFTP.ini"; echo x)
[ "$actual" = "$expected" ] || fail "settings file: $(od -c "$install/VemoFTP.ini" | head -20)"

# The second start shows no welcome, and "quit" on standard input shuts down too.
echo quit | "$work/stage/plugin-host" >"$work/out2" 2>&1 || fail "second run failed"
grep -q '欢迎使用' "$work/out2" && fail "welcome shown again"
grep -q 'first user' "$work/out2" && fail "first-run steps shown again"
grep -qx 'Vemo FTP Server: 离线' "$work/out2" || fail "second run: $(cat "$work/out2")"
# Follow the printed first-run steps as a new user would: each vemo-admin line, with a
# name, a password and a folder put in for the placeholders.
mkdir "$work/pub"
echo hello >"$work/pub/greeting.txt"
steps=$(grep -F "       $work/stage/vemo-admin " "$work/out" |
  sed -e "s|^ *$work/stage/vemo-admin ||" -e 's/NAME/anna/' -e "s|PATH|$work/pub|")
[ "$(echo "$steps" | wc -l)" = 3 ] || fail "three vemo-admin steps expected: $steps"
while read -r -a words; do
  printf 'secret\n' | "$work/stage/vemo-admin" "${words[@]}" >/dev/null || fail "step failed: ${words[*]}"
done <<<"$steps"

# Start and stop through the menu commands; a connected client makes the status busy.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$work/stage/vemo-admin" setting set Port "$port" >/dev/null || fail "could not set the port"
rm -f "$work/in"; mkfifo "$work/in"
"$work/stage/plugin-host" --start <"$work/in" >"$work/out3" 2>"$work/err3" &
host=$!
exec 3>"$work/in"
wait_for() { for _ in $(seq 100); do grep -qF "$1" "$work/out3" && return 0; sleep 0.1; done; fail "no '$1': $(cat "$work/out3" "$work/err3")"; }
wait_for 'Vemo FTP Server: 在线'
exec 5<>"/dev/tcp/127.0.0.1/$port"
IFS= read -r -t 10 greeting <&5 || fail "no greeting"
[ "$greeting" = $'220-Vemo FTP Server 2.0.2\r' ] || fail "greeting: $greeting"
wait_for 'Vemo FTP Server | 下载速度: 0.00 KB/s | 上传速度: 0.00 KB/s'
exec 5<&-
# The user of the first-run steps logs in and sees the folder.
listing=$(curl -sS --max-time 20 -u anna:secret "ftp://127.0.0.1:$port/pub/") || fail "first login failed"
grep -q 'greeting.txt' <<<"$listing" || fail "first login lists: $listing"
echo 2 >&3
wait_for 'Vemo FTP Server: 离线'
echo quit >&3
wait "$host" || fail "host exit code $?"
exec 3>&-
# The logs name users, addresses and files: not for every local user.
for log in VemoFTP.log VemoFTP.binlog; do
  [ "$(stat -c %a "$install/$log")" = 640 ] || fail "$log mode $(stat -c %a "$install/$log")"
done
echo PASS
