#!/usr/bin/env bash
# plugin-host with the real module, managed live with vemo-admin through the admin
# channel: a change is served at once and survives a restart while an FTP session goes
# on undisturbed; the live commands (status, kick, ban-session, start, stop, log tail);
# --json output; several clients at once; bad requests; a client of another user; a
# socket file left by a killed host; what the live commands say without a server.
set -euo pipefail
stage=$1
work=$(mktemp -d)
host=""
follower=""
cleanup() {
  if [ -n "$follower" ]; then kill "$follower" 2>/dev/null || true; fi
  if [ -n "$host" ]; then kill -KILL "$host" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$stage" "$work/stage"
rm -rf "$work/stage/Plugins/Vemo FTP Server"
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; }
admin() { "$work/stage/vemo-admin" "$@"; }
install="$work/stage/Plugins/Vemo FTP Server"
sock="$install/VemoFTP.sock"

start_host() {
  "$work/stage/plugin-host" --start </dev/null >"$work/host.out" 2>"$work/host.err" &
  host=$!
  for _ in $(seq 100); do
    grep -q 'Vemo FTP Server: 在线' "$work/host.out" 2>/dev/null && [ -S "$sock" ] && return 0
    sleep 0.1
  done
  fail "the host did not start: $(cat "$work/host.out" "$work/host.err")"
}
stop_host() {
  kill -TERM "$host"
  wait "$host" || fail "host exit code $?"
  host=""
}

# Before the first start, with the files: anna and her folder.
mkdir "$work/pub"
echo hello >"$work/pub/greeting.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
admin user add anna >/dev/null
printf 'anna-pw\n' | admin user password anna >/dev/null
admin folder add anna "$work/pub" >/dev/null
admin setting set Port "$port" >/dev/null

# Without a server, status says so (exit status 3, as init scripts expect) and the live
# commands refuse.
status=0
admin status >"$work/status" || status=$?
[ "$status" = 3 ] && grep -q 'Vemo FTP Server is not running' "$work/status" ||
  fail "status without a server: status $status, $(cat "$work/status")"
for command in "kick 1" "ban-session 1" start stop "log tail"; do
  status=0
  # shellcheck disable=SC2086
  admin $command >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 1 ] && grep -q 'needs the running server' "$work/err" ||
    fail "$command without a server: status $status, $(cat "$work/err")"
done

start_host
[ "$(stat -c '%a %u' "$sock")" = "600 $(id -u)" ] || fail "socket mode: $(stat -c '%a %u' "$sock")"

# anna's session stays logged in while bob is added live; bob logs in with curl at once,
# anna's session goes on, status shows it, and kick ends it.
python3 - "$port" "$work" <<'EOF' || fail "the live change with a session open"
import ftplib, io, json, subprocess, sys
port, work = int(sys.argv[1]), sys.argv[2]

def admin(*args, stdin=None):
    done = subprocess.run([work + "/stage/vemo-admin", *args], input=stdin, capture_output=True, text=True)
    if done.returncode != 0 or done.stderr:
        sys.exit("vemo-admin %s: %d %s" % (" ".join(args), done.returncode, done.stderr))
    return done.stdout

anna = ftplib.FTP()
anna.connect("127.0.0.1", port, timeout=20)
anna.login("anna", "anna-pw")
admin("user", "add", "bob")
admin("user", "password", "bob", stdin="bob-pw\n")
admin("folder", "add", "bob", work + "/pub", "--rights", "read,list,subdirs")
curl = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "bob:bob-pw",
                       "ftp://127.0.0.1:%d/pub/greeting.txt" % port], capture_output=True, text=True)
if curl.stdout != "hello\n":
    sys.exit("bob's download: %r %s" % (curl.stdout, curl.stderr))
data = io.BytesIO()
anna.retrbinary("RETR /pub/greeting.txt", data.write)
if data.getvalue() != b"hello\n":
    sys.exit("anna's download after the change: %r" % data.getvalue())
status = json.loads(admin("status", "--json"))
mine = [s for s in status["sessions"] if s["user"] == "anna"]
if not status["serverRunning"] or len(mine) != 1 or mine[0]["address"] != "127.0.0.1" or \
        mine[0]["folder"] != "/" or mine[0]["state"] != "idle":
    sys.exit("status: %r" % status)
text = admin("status")
if "anna" not in text or "running on port %d" % port not in text:
    sys.exit("status text: " + text)
admin("kick", str(mine[0]["id"]))
try:
    anna.voidcmd("NOOP")
    sys.exit("the kicked session still answers")
except (ftplib.all_errors):
    pass
EOF

# The log shows the commands with their kind.
admin log tail --lines 0 | grep -q ' command .* USER anna$' || fail "log tail: $(admin log tail)"

# Every listing's --json is one JSON document.
for command in "user list" "user show bob" "folder list bob" "ban list" "setting list" \
  "setting get Port" "stats" "status" "log tail"; do
  # shellcheck disable=SC2086
  admin $command --json | python3 -c 'import json, sys; json.load(sys.stdin)' ||
    fail "$command --json: $(admin $command --json)"
done

# Several clients at once, one of them following the log.
"$work/stage/vemo-admin" log tail -f --json --lines 0 >"$work/follow" &
follower=$!
pids=()
for i in 1 2 3 4 5 6; do
  admin user add "client$i" >/dev/null &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a concurrent user add failed"; done
[ "$(admin user list | grep -c '^client')" = 6 ] || fail "concurrent adds: $(admin user list)"
curl -sS --max-time 20 -u client4: "ftp://127.0.0.1:$port/" >/dev/null || fail "client4 logs in"
for _ in $(seq 50); do grep -q 'USER client4' "$work/follow" && break; sleep 0.1; done
python3 -c '
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
assert any(e["kind"] == "command" and e["text"].endswith("USER client4") for e in events), events
' "$work/follow" || fail "the followed log: $(cat "$work/follow")"
kill "$follower"
wait "$follower" 2>/dev/null || true
follower=""

# Malformed and oversized requests get an error; the channel goes on.
python3 - "$sock" <<'EOF' || fail "bad requests"
import socket, sys
def ask(data):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    s.connect(sys.argv[1])
    s.sendall(data)
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.decode()
for data, start in ((b"garbage\n", "error version "), (b"v1 \x01\n", "error bad-request "),
                    (b"x" * 100000, "error too-large "), (b"v1 reboot\n", "error unknown-verb ")):
    reply = ask(data)
    assert reply.startswith(start), (data[:20], reply)
assert ask(b"v1 hello\n").endswith("ok\n")
EOF
admin status >/dev/null || fail "status after bad requests"

# A client of another user: the file mode keeps it out, and if the mode is widened, the
# peer check still does.
# (A python3 of the system's: one under root's home is not for other users to run.)
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 &&
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups /usr/bin/python3 -c '' 2>/dev/null; then
  chmod o+x "$work" "$work/stage" "$work/stage/Plugins" "$install"
  other() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
try:
    s.connect(sys.argv[1])
except PermissionError:
    print("no entry")
    sys.exit(0)
try:
    s.sendall(b"v1 state\n")
except BrokenPipeError:
    pass  # refused before the request was read: the refusal is waiting all the same
print(s.recv(4096).decode().strip())
' "$sock"; }
  [ "$(other)" = "no entry" ] || fail "another user connected to the 0600 socket: $(other)"
  chmod 0666 "$sock"
  reply=$(other)
  chmod 0600 "$sock"
  [[ $reply == "error denied "* ]] || fail "another user's request: $reply"
  admin user list >/dev/null || fail "the owner after a refused client"
else
  skip "not root (or no setpriv, user nobody or /usr/bin/python3): a client of another user is not tried"
fi

# ban-session bans the session's address at once; a live ban removal lets it back in.
python3 - "$port" "$work" <<'EOF' || fail "ban-session"
import ftplib, json, subprocess, sys
port, work = int(sys.argv[1]), sys.argv[2]
vemo = work + "/stage/vemo-admin"
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=20)
ftp.login("bob", "bob-pw")
status = json.loads(subprocess.run([vemo, "status", "--json"], capture_output=True, text=True, check=True).stdout)
bob = [s["id"] for s in status["sessions"] if s["user"] == "bob"]
subprocess.run([vemo, "ban-session", str(bob[0])], check=True, capture_output=True)
try:
    ftp.voidcmd("NOOP")
    sys.exit("the banned session still answers")
except (ftplib.all_errors):
    pass
EOF
admin ban list | grep -qx '127.0.0.1' || fail "not banned: $(admin ban list)"
curl -sS --max-time 10 -u bob:bob-pw "ftp://127.0.0.1:$port/" >/dev/null 2>&1 && fail "a banned address got in"
admin ban remove 127.0.0.1 >/dev/null
curl -sS --max-time 20 -u bob:bob-pw "ftp://127.0.0.1:$port/" >/dev/null || fail "unbanned bob"

# stop and start the FTP server inside the running module; both are remembered.
admin stop >/dev/null
status=0
admin status >"$work/status" || status=$?
[ "$status" = 3 ] && grep -q 'FTP server:      stopped' "$work/status" ||
  fail "status after stop: status $status, $(cat "$work/status")"
curl -sS --max-time 10 "ftp://127.0.0.1:$port/" >/dev/null 2>&1 && fail "the stopped server answers"
grep -q '^Active = No' "$install/VemoFTP.ini" || fail "stop not saved"
admin start | grep -q "running on port $port" || fail "start"
grep -q '^Active = Yes' "$install/VemoFTP.ini" || fail "start not saved"

# A restart keeps every live change.
stop_host
[ ! -e "$sock" ] || fail "the socket file outlived the host"
[ "$(admin user list | sort | tr '\n' ' ')" = "anna bob client1 client2 client3 client4 client5 client6 " ] ||
  fail "users after the restart: $(admin user list)"
start_host
[ "$(curl -sS --max-time 20 -u bob:bob-pw "ftp://127.0.0.1:$port/pub/greeting.txt")" = hello ] ||
  fail "bob after the restart"

# A host that was killed leaves its socket file; the next start replaces it.
kill -KILL "$host"
wait "$host" 2>/dev/null || true
host=""
[ -S "$sock" ] || fail "no socket file left by the killed host"
start_host
admin status | grep -q 'Vemo FTP Server is running' || fail "status after a stale socket: $(admin status)"
grep -q 'no admin channel' "$work/host.err" && fail "$(cat "$work/host.err")"
stop_host
echo PASS
