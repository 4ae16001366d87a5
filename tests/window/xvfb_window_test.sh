#!/usr/bin/env bash
# The real window under Xvfb, driven as a user would: the first start's welcome is
# followed by the window; command 3 while it is open opens no second one; a change on
# the settings page made with the keyboard and OK reaches VemoFTP.ini; "quit" with the
# window open closes it as Cancel and the host exits 0.
set -euo pipefail
stage=$1
work=$(mktemp -d)
host=""
xvfb=""
cleanup() {
  if [ -n "$host" ]; then kill -KILL "$host" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- DISPLAY=$DISPLAY host output:" >&2; cat "$work/xdo.log" >&2 2>/dev/null || true
  cat "$work/out" "$work/err" >&2 2>/dev/null || true
  exit 1
}
for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test.sh installs it)"
done

# A display of our own; -noreset keeps it up between the test's short X clients.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$work/display" \
  2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config"
cp -r "$stage" "$work/stage"
rm -rf "$work/stage/Plugins/Vemo FTP Server"  # a first start
ini="$work/stage/Plugins/Vemo FTP Server/VemoFTP.ini"

windows() { xdotool search --onlyvisible --name "^Vemo FTP Server$" 2>>"$work/xdo.log" || true; }
main_windows() {
  for id in $(windows); do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"vemo-ftp-server-admin"' && echo "$id"
  done
  return 0
}
wait_for() {  # wait_for <what> <command...>: until the command succeeds
  local what=$1
  shift
  for _ in $(seq 150); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
some_window() { [ -n "$(windows)" ]; }
count_is() { [ "$(main_windows | wc -l)" = "$1" ]; }
ini_has() { grep -q "$1" "$ini" 2>/dev/null; }
host_said() { grep -qF "$1" "$work/out"; }
# Keys go to the main window: the tab bar has the focus when it opens.
keys_to_main() {
  local id
  id=$(main_windows | head -n1)
  xdotool windowfocus --sync "$id"
  xdotool key --delay 50 "$@"
}
type_to_main() { xdotool type --delay 50 "$1"; }

mkfifo "$work/in"
"$work/stage/plugin-host" <"$work/in" >"$work/out" 2>"$work/err" &
host=$!
exec 3>"$work/in"

# The welcome box first (the host waits for it), then the window.
wait_for "no welcome box" some_window
count_is 0 || fail "the window came before the welcome was closed"
xdotool windowfocus --sync "$(windows | head -n1)"
xdotool key Return
wait_for "no window after the welcome" count_is 1

# Command 3 while it is open: still one window ("menu" shows that 3 was handled).
echo 3 >&3
echo menu >&3
wait_for "menu not printed" host_said "关于"
sleep 0.5
count_is 1 || fail "command 3 opened a second window: $(main_windows | wc -l)"

# Settings tab (fourth), into the port box, a new port, Return is OK.
keys_to_main Right Right Right Tab ctrl+a
type_to_main 2121
xdotool key Return
wait_for "Port not saved by OK" ini_has '^Port = 2121'
wait_for "the window stayed open after OK" count_is 0
ini_has '^FirstTime = No' || fail "FirstTime not saved"

# Open again, change the port without OK, and quit: Cancel, exit 0.
echo 3 >&3
wait_for "command 3 opened no window" count_is 1
keys_to_main Right Right Right Tab ctrl+a
type_to_main 2222
echo quit >&3
status=0
wait "$host" || status=$?
host=""
[ "$status" = 0 ] || fail "host exit status $status"
ini_has '^Port = 2121' || fail "quit did not cancel: $(grep Port "$ini")"
grep -q 'Vemo FTP Server: 离线' "$work/out" || fail "no status line"
if grep -v 'XDG_RUNTIME_DIR' "$work/err" | grep -q .; then fail "unexpected messages"; fi
echo PASS
