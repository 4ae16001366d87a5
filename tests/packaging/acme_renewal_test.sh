#!/usr/bin/env bash
# A certificate obtained and renewed by an ACME client, installed by the package's deploy
# hook and loaded by the running server without a restart: Pebble (an ACME server for
# tests) on loopback, its DNS companion answering 127.0.0.1 for the server's name, lego
# solving the HTTP challenge, the hook installing the files and sending SIGHUP. New
# connections get the new certificate (by serial); a session that was open goes on.
set -euo pipefail
stage=$1
hook=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}
for tool in pebble pebble-challtestsrv lego openssl python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test.sh installs it)"
done
cp -r "$stage" "$work/stage"
rm -rf "$work/stage/Plugins/Vemo FTP Server"
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
admin() { "$work/stage/vemo-admin" "$@"; }
install="$work/stage/Plugins/Vemo FTP Server"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {  # wait_port PORT WHAT
  for _ in $(seq 100); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" \
      2>/dev/null && return 0
    sleep 0.1
  done
  fail "$2 did not listen on $1"
}
# The serial number (hex) of the certificate a new explicit-TLS connection is served.
served_serial() {
  python3 - "$port" <<'PY'
import ftplib, ssl, subprocess, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context)
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=10)
ftp.auth()
pem = ssl.DER_cert_to_PEM_cert(ftp.sock.getpeercert(binary_form=True))
ftp.close()
print(subprocess.run(["openssl", "x509", "-noout", "-serial"], input=pem, text=True,
                     capture_output=True, check=True).stdout.strip())
PY
}
file_serial() { openssl x509 -in "$1" -noout -serial; }

# --- The FTP server, with a certificate of its own at the place the hook writes to.
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
  -subj /CN=ftp.vemo.test -keyout "$tls/tls.key" -out "$tls/tls.crt" 2>/dev/null
port=$(free_port)
admin setting set Port "$port" >/dev/null
admin setting set TlsCertFile "$tls/tls.crt" >/dev/null
admin setting set TlsKeyFile "$tls/tls.key" >/dev/null
admin user add anna >/dev/null
echo secret | admin user password anna >/dev/null
"$work/stage/plugin-host" --start </dev/null >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_port "$port" "the FTP server"
[ "$(served_serial)" = "$(file_serial "$tls/tls.crt")" ] || fail "the first certificate is not served"

# A session that is open across the renewals: logged in under TLS, it waits for the go
# file and then must still answer.
python3 - "$port" "$work/go" >"$work/session.out" 2>"$work/session.err" <<'PY' &
import ftplib, os, ssl, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context)
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=10)
ftp.login("anna", "secret")
print("logged in", flush=True)
for _ in range(600):
    if os.path.exists(sys.argv[2]):
        break
    time.sleep(0.1)
print(ftp.voidcmd("NOOP"), flush=True)
ftp.quit()
PY
session=$!
pids+=("$session")
for _ in $(seq 100); do grep -q "logged in" "$work/session.out" 2>/dev/null && break; sleep 0.1; done
grep -q "logged in" "$work/session.out" || fail "the open session did not log in"

# --- Pebble and its DNS.
acme=$(free_port) management=$(free_port) http=$(free_port) alpn=$(free_port)
dns=$(free_port) dns_management=$(free_port)
mkdir -p "$work/pebble"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=pebble \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$work/pebble/api.key" -out "$work/pebble/api.crt" 2>/dev/null
cat >"$work/pebble/config.json" <<JSON
{"pebble": {"listenAddress": "127.0.0.1:$acme", "managementListenAddress": "127.0.0.1:$management",
            "certificate": "$work/pebble/api.crt", "privateKey": "$work/pebble/api.key",
            "httpPort": $http, "tlsPort": $alpn, "ocspResponderURL": "",
            "externalAccountBindingRequired": false}}
JSON
pebble-challtestsrv -defaultIPv4 127.0.0.1 -defaultIPv6 "" -dns01 "127.0.0.1:$dns" -http01 "" \
  -https01 "" -tlsalpn01 "" -management "127.0.0.1:$dns_management" \
  >"$work/dns.out" 2>"$work/dns.err" &
pids+=("$!")
PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 \
  pebble -config "$work/pebble/config.json" -dnsserver "127.0.0.1:$dns" \
  >"$work/pebble.out" 2>"$work/pebble.err" &
pids+=("$!")
wait_port "$acme" "Pebble"

# --- lego obtains a certificate; the hook installs it and reloads the server.
export LEGO_CA_CERTIFICATES=$work/pebble/api.crt
export VEMO_TLS_CERT=$tls/tls.crt VEMO_TLS_KEY=$tls/tls.key VEMO_RELOAD_PID=$host
lego_run() {
  timeout 60 lego --server "https://127.0.0.1:$acme/dir" --accept-tos --email admin@vemo.test \
    --path "$work/lego" --domains ftp.vemo.test --http --http.port "127.0.0.1:$http" "$@" \
    >>"$work/lego.out" 2>>"$work/lego.err" || fail "lego $1 failed"
}
obtained=$work/lego/certificates/ftp.vemo.test.crt
lego_run run --run-hook "$hook"
first=$(file_serial "$obtained")
[ "$(file_serial "$tls/tls.crt")" = "$first" ] || fail "the hook did not install the new certificate"
[ "$(stat -c %a "$tls/tls.key")" = 640 ] || fail "the installed key is readable by others"
for _ in $(seq 50); do [ "$(served_serial)" = "$first" ] && break; sleep 0.1; done
[ "$(served_serial)" = "$first" ] || fail "the obtained certificate is not served after the hook"
grep -q "^# Reloaded: text log reopened; TLS certificate loaded again" "$install/VemoFTP.log" ||
  fail "the reload is not in the log"

# A renewal, asked for at once: a certificate with under 4,000 days left is due (Pebble
# issues them for five years).
lego_run renew --days 4000 --no-random-sleep --renew-hook "$hook"
second=$(file_serial "$obtained")
[ "$second" != "$first" ] || fail "lego did not renew"
for _ in $(seq 50); do [ "$(served_serial)" = "$second" ] && break; sleep 0.1; done
[ "$(served_serial)" = "$second" ] || fail "the renewed certificate is not served"

touch "$work/go"
wait "$session" || fail "the open session broke: $(cat "$work/session.err")"
grep -q "^200" "$work/session.out" || fail "the open session did not answer after the renewals"
kill -0 "$host" || fail "the server died"
echo "PASS"
