#!/usr/bin/env bash
# plugin-host under signals and failures, as a service manager drives it: SIGHUP reloads
# (the process lives on, the text log is opened anew, a renewed certificate is served to
# new connections) and a server that cannot serve says which port or folder, why and what
# to do, and --start exits non-zero instead of running on without serving.
set -euo pipefail
stage=$1
work=$(mktemp -d)
hosts=()
holder=""
cleanup() {
  for pid in "${hosts[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$holder" ]; then kill -KILL "$holder" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cp -r "$stage" "$work/stage"
rm -rf "$work/stage/Plugins/Vemo FTP Server"
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*" >&2; exit 1; }
admin() { "$work/stage/vemo-admin" "$@"; }
install="$work/stage/Plugins/Vemo FTP Server"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A host with the server started; its pid in $host.
start_host() {
  "$work/stage/plugin-host" --start </dev/null >"$work/host.out" 2>"$work/host.err" &
  host=$!
  hosts+=("$host")
  for _ in $(seq 100); do
    grep -q 'Vemo FTP Server: 在线' "$work/host.out" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the host did not start: $(cat "$work/host.out" "$work/host.err")"
}
# Runs a host with --start that must fail: its exit status in $status, within 20 s.
failing_start() {
  status=0
  timeout 20 "$@" "$work/stage/plugin-host" --start </dev/null >"$work/fail.out" 2>"$work/fail.err" ||
    status=$?
  [ "$status" = 1 ] || fail "--start that cannot serve: status $status, $(cat "$work/fail.err")"
}
# The SHA-256 of the certificate a new explicit-TLS connection is served.
served_certificate() {
  python3 - "$port" <<'EOF'
import ftplib, hashlib, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context)
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=10)
ftp.auth()
print(hashlib.sha256(ftp.sock.getpeercert(binary_form=True)).hexdigest())
ftp.close()
EOF
}
file_certificate() {
  openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1
}

port=$(free_port)
admin setting set Port "$port" >/dev/null
start_host
served_before=$(served_certificate)
[ "$served_before" = "$(file_certificate "$install/VemoFTP.crt")" ] || fail "the made certificate is not served"

# --- SIGHUP: reload, never a death.
# The log moved away (as logrotate does) is made anew, saying so.
mv "$install/VemoFTP.log" "$work/rotated.log"
# A renewed certificate in place of the old one.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=renewed -keyout "$work/new.key" \
  -out "$work/new.crt" 2>/dev/null
cp "$work/new.key" "$install/VemoFTP.key"
cp "$work/new.crt" "$install/VemoFTP.crt"
kill -HUP "$host"
for _ in $(seq 50); do [ -s "$install/VemoFTP.log" ] && break; sleep 0.1; done
kill -0 "$host" 2>/dev/null || fail "SIGHUP killed the host"
grep -q '^# Reloaded: text log reopened; TLS certificate loaded again' "$install/VemoFTP.log" ||
  fail "the reload is not in a new log: $(cat "$install/VemoFTP.log" 2>&1)"
[ "$(served_certificate)" = "$(file_certificate "$work/new.crt")" ] ||
  fail "the renewed certificate is not served after SIGHUP"
# It runs out in two days: the log says so, with the date.
grep -q "^# TLS certificate expires on $(date -u -d '+2 days' +%F) .* (in [12] days\?): renew it" \
  "$install/VemoFTP.log" || fail "a certificate about to expire is not said"
# A broken certificate keeps the one in use, and says so.
echo broken >"$install/VemoFTP.crt"
kill -HUP "$host"
for _ in $(seq 50); do grep -q 'not loaded again' "$install/VemoFTP.log" && break; sleep 0.1; done
grep -q 'TLS certificate not loaded again' "$install/VemoFTP.log" || fail "a failed reload is not said"
[ "$(served_certificate)" = "$(file_certificate "$work/new.crt")" ] || fail "a failed reload lost TLS"
cp "$work/new.crt" "$install/VemoFTP.crt"
first_host=$host

# --- Another instance on the same install folder: named with its pid, --start fails.
failing_start
grep -qF "$install is held by another instance (process $first_host holds" "$work/fail.err" ||
  fail "lock held: $(cat "$work/fail.err")"
grep -q 'plugin-host: Vemo FTP Server did not start' "$work/fail.err" || fail "$(cat "$work/fail.err")"
# The first one serves on, undisturbed.
served_certificate >/dev/null || fail "the first instance stopped serving"
kill -TERM "$first_host"
wait "$first_host" || fail "host exit code $?"
hosts=()

# --- The port cannot be opened: the message names the port, the reason and the fix.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET6); s.bind(("::", int(sys.argv[1]))); s.listen(); time.sleep(60)' \
  "$port" &
holder=$!
for _ in $(seq 50); do ss -ltn | grep -q ":$port " && break; sleep 0.1; done
failing_start
grep -q "Error: Cannot initialise server socket! | port $port (address ::): Address already in use" \
  "$work/fail.err" || fail "port in use: $(cat "$work/fail.err")"
grep -q 'ss -ltnp' "$work/fail.err" || fail "port in use, no fix: $(cat "$work/fail.err")"
kill "$holder"
holder=""
# A port below 1024 without the capability.
admin setting set Port 1021 >/dev/null
failing_start setpriv --bounding-set -net_bind_service
grep -q 'port 1021 (address ::): Permission denied' "$work/fail.err" &&
  grep -q 'CAP_NET_BIND_SERVICE' "$work/fail.err" && grep -q 'port of 1024 or above' "$work/fail.err" ||
  fail "privileged port: $(cat "$work/fail.err")"
echo PASS
