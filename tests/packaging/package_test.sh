#!/usr/bin/env bash
# The Debian package: made with CPack from this build tree and taken apart with dpkg-deb
# as dpkg installs it. Its files and control data, lintian's verdict, the maintainer
# scripts (run against a scratch root), the unit and its sandbox's score, the manual pages,
# the paths the pieces must agree on, the installed programs serving a login with the
# access log rotated by the logrotate file, and dpkg installing, upgrading over the running
# service, removing and purging it in a throw-away root.
# Usage: package_test.sh BUILD CPACK [hardened]: "hardened" for the release preset's build,
# whose programs must carry every hardening flag lintian looks for.
set -euo pipefail
build=$1
cpack=$2
hardened=${3:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
host=""
cleanup() {
  if [ -n "$host" ]; then kill -KILL "$host" 2>/dev/null || true; fi
  if [ -f "$work/service.pid" ]; then kill -KILL "$(cat "$work/service.pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(echo "$work"/out/vemo-ftp-server_*.deb)
[ -f "$deb" ] || fail "no package in $(ls "$work/out")"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
app=/usr/lib/vemo-ftp-server

# Every file where it belongs, with its mode; nothing else; all owned by root.
expected_files=$(sort <<EOF
755 $app/plugin-host
755 $app/vemo-admin
644 $app/Plugins/VemoFTP.so
644 $app/README.md
644 $app/service-program
755 $app/vemo-acme-deploy
755 /usr/sbin/vemo-admin
644 /lib/systemd/system/vemo-ftp-server.service
644 /etc/logrotate.d/vemo-ftp-server
644 /usr/share/man/man8/plugin-host.8.gz
644 /usr/share/man/man8/vemo-admin.8.gz
644 /usr/share/doc/vemo-ftp-server/README.md
644 /usr/share/doc/vemo-ftp-server/copyright
644 /usr/share/doc/vemo-ftp-server/changelog.gz
EOF
)
actual_files=$(cd "$root" && find . -type f -printf '%m /%P\n' | sort)
[ "$actual_files" = "$expected_files" ] ||
  fail "files: $(diff <(echo "$expected_files") <(echo "$actual_files") || true)"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "owners in the archive: $owners"

# Control data: the dependencies cover every library the programs load.
[ "$(dpkg-deb -f "$deb" Package)" = vemo-ftp-server ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 2.0.2 ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
grep -qx adduser <<<"$depends_names" || fail "postinst uses adduser, Depends: $depends"
for program in plugin-host vemo-admin Plugins/VemoFTP.so; do
  while read -r library; do
    path=$(ldd "$root$app/$program" | awk -v l="$library" '$1 == l {print $3}')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null) || fail "no package owns $library"
    owner=${owner%%:*}
    grep -qxF "$owner" <<<"$depends_names" || fail "$program needs $owner; Depends: $depends"
  done < <(readelf -d "$root$app/$program" | awk '/NEEDED/ {gsub(/[][]/, "", $5); print $5}' |
    grep -v '^ld-linux')
done
[ "$(cat "$work/control/conffiles")" = /etc/logrotate.d/vemo-ftp-server ] || fail "conffiles"
# One FTP server at a time: Debian's way for the providers of a virtual package.
for field in Provides Conflicts Replaces; do
  [ "$(dpkg-deb -f "$deb" "$field")" = ftp-server ] || fail "$field: $(dpkg-deb -f "$deb" "$field")"
done

# The window's package, where the build has the window: its one library beside the
# server's stage, tied to this very server package and to Qt; the server's own package
# never needs Qt.
grep -qi 'qt6' <<<"$depends" && fail "the server package depends on Qt: $depends"
window_deb=$(echo "$work"/out/vemo-ftp-server-window_*.deb)
if [ -f "$window_deb" ]; then
  window_root=$work/window-root
  dpkg-deb -x "$window_deb" "$window_root"
  window_files=$(cd "$window_root" && find . -type f -printf '%m /%P\n')
  expected_window=$(sort <<EOF
644 $app/lib/libvemo_window.so
644 /usr/share/doc/vemo-ftp-server-window/copyright
644 /usr/share/doc/vemo-ftp-server-window/changelog.gz
EOF
)
  [ "$(sort <<<"$window_files")" = "$expected_window" ] || fail "window files: $window_files"
  window_depends=$(dpkg-deb -f "$window_deb" Depends)
  grep -qF 'vemo-ftp-server (= 2.0.2)' <<<"$window_depends" || fail "window Depends: $window_depends"
  grep -q 'libqt6widgets6' <<<"$window_depends" || fail "window Depends: $window_depends"
else
  skip "this build has no administration window: no window package"
fi
# Where the unit denies writable executable memory, no program may ask for an executable
# stack (loading the module would fail).
if grep -qx MemoryDenyWriteExecute=yes "$root/lib/systemd/system/vemo-ftp-server.service"; then
  # grep reads readelf's whole output (no -q): under pipefail an early exit would fail
  # the pipeline by the writer's SIGPIPE.
  # grep reads all of readelf's output (no -q): under pipefail an early exit would fail
  # the pipeline through the writer's SIGPIPE.
  for program in plugin-host vemo-admin Plugins/VemoFTP.so; do
    readelf -lW "$root$app/$program" | grep 'GNU_STACK.* RW ' >/dev/null || fail "$program wants an executable stack"
  done
fi

# Shell scripts: executable and parsed by sh.
for script in "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" \
  "$root/usr/sbin/vemo-admin"; do
  [ -x "$script" ] || fail "$script is not executable"
  sh -n "$script" || fail "$script does not parse"
done

# lintian, as Debian would read both packages: no error and no warning. The info tags kept
# are explained in packaging/README.md; a hardened build has none about hardening.
command -v lintian >/dev/null || bash "$source_dir/scripts/ensure-packages.sh" lintian >/dev/null
packages=("$deb")
[ -f "$window_deb" ] && packages+=("$window_deb")
lintian --info --fail-on error,warning "${packages[@]}" >"$work/lintian" 2>&1 ||
  fail "lintian: $(cat "$work/lintian")"
grep -q '^[EW]:' "$work/lintian" && fail "lintian: $(cat "$work/lintian")"
if [ "$hardened" = hardened ]; then
  grep -q 'hardening-' "$work/lintian" && fail "not hardened: $(grep hardening- "$work/lintian")"
  # grep reads all of readelf's output (no -q): under pipefail an early exit would fail
  # the pipeline through the writer's SIGPIPE.
  for program in plugin-host vemo-admin Plugins/VemoFTP.so; do
    readelf -dW "$root$app/$program" | grep 'FLAGS.*BIND_NOW' >/dev/null || fail "$program: no bind-now"
    readelf -lW "$root$app/$program" | grep GNU_RELRO >/dev/null || fail "$program: no RELRO"
    readelf -hW "$root$app/$program" | grep 'Type:.*DYN' >/dev/null || fail "$program: not position-independent"
    readelf -sW --dyn-syms "$root$app/$program" | grep '__stack_chk_fail' >/dev/null ||
      fail "$program: no stack protector"
  done
fi

# The paths the unit, the wrapper, the maintainer scripts and the logrotate file name
# must be one and the same.
unit=$root/lib/systemd/system/vemo-ftp-server.service
unit_value() { sed -n "s/^$1=//p" "$unit"; }
[ "$(unit_value ExecStart)" = "$app/plugin-host --start" ] || fail "ExecStart: $(unit_value ExecStart)"
[ "$(unit_value ExecStartPre)" = "$app/vemo-admin check" ] || fail "ExecStartPre: $(unit_value ExecStartPre)"
[ "$(unit_value User)" = vemoftp ] || fail "User: $(unit_value User)"
config=$(unit_value Environment | sed -n 's/^XDG_CONFIG_HOME=//p')
[ -n "$config" ] || fail "the unit sets no XDG_CONFIG_HOME"
grep -qx "XDG_CONFIG_HOME=$config" "$root/usr/sbin/vemo-admin" || fail "the wrapper's XDG_CONFIG_HOME"
grep -qx "program=$app/vemo-admin" "$root/usr/sbin/vemo-admin" || fail "the wrapper's program"
grep -qx "service_user=vemoftp" "$root/usr/sbin/vemo-admin" || fail "the wrapper's user"
for directive in AmbientCapabilities=CAP_NET_BIND_SERVICE CapabilityBoundingSet=CAP_NET_BIND_SERVICE \
  NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes Restart=on-failure KillSignal=SIGTERM \
  StandardInput=null Type=notify WatchdogSec=30 SystemCallFilter=@system-service UMask=0027 \
  'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' ProtectHome=yes PrivateDevices=yes \
  LockPersonality=yes MemoryDenyWriteExecute=yes ProcSubset=pid; do
  grep -qx "$directive" "$unit" || fail "the unit lacks $directive"
done

# postinst against a scratch root (DPKG_ROOT), with the commands that would change this
# machine's users, owners and services recorded instead.
sysroot=$work/sysroot
mkdir -p "$sysroot" "$work/stubs"
calls=$work/calls
for command in adduser chown deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$calls" >"$work/stubs/$command"
done
printf '#!/bin/sh\n[ -e "%s/user-exists" ]\n' "$work" >"$work/stubs/getent"
# As on a first install: the unit was never installed nor enabled before.
printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"%s"\ncase "$1" in debian-installed | --quiet) exit 1 ;; esac\n' \
  "$calls" >"$work/stubs/deb-systemd-helper"
# install without -o and -g: the owners are the recorded part.
cat >"$work/stubs/install" <<EOF
#!/bin/bash
args=()
while [ \$# -gt 0 ]; do
  case "\$1" in -o | -g) echo "install \$1 \$2" >>"$calls"; shift 2 ;; *) args+=("\$1"); shift ;; esac
done
exec /usr/bin/install "\${args[@]}"
EOF
chmod +x "$work/stubs"/*
maintainer() { DPKG_ROOT=$sysroot PATH="$work/stubs:$PATH" sh "$work/control/$1" "${@:2}"; }
maintainer postinst configure || fail "postinst configure"
path_file="$sysroot$config/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server/Path"
state=$(cat "$path_file") || fail "postinst wrote no Path file"
[ "$state" = /var/lib/vemoftp ] || fail "Path: $state"
[ "$config" = "$state/config" ] || fail "the registry is not in the state folder"
[ "$(stat -c %a "$sysroot$state")" = 750 ] || fail "state folder mode"
grep -q '^adduser --system .*vemoftp$' "$calls" || fail "no system user made: $(cat "$calls")"
grep -q '^install -o vemoftp' "$calls" || fail "the state folder is not vemoftp's: $(cat "$calls")"
grep -q '^systemctl\|^deb-systemd-invoke' "$calls" && fail "services touched for a scratch root: $(cat "$calls")"
grep -q "deb-systemd-helper enable" "$calls" && fail "enabled on a first install"
# Run again (an upgrade) with the user there and the folder named elsewhere by hand: both stay.
touch "$work/user-exists"
: >"$calls"
printf '/srv/vemo-state' >"$path_file"
maintainer postinst configure 2.0.1 || fail "postinst on an upgrade"
[ "$(cat "$path_file")" = /srv/vemo-state ] || fail "an upgrade overwrote the Path file"
grep -q '^adduser' "$calls" && fail "adduser ran for an existing user"
maintainer prerm remove || fail "prerm remove"
maintainer postrm remove || fail "postrm remove"
[ -d "$sysroot$state" ] || fail "removing deleted the state folder"
maintainer postrm purge || fail "postrm purge"
[ ! -e "$sysroot$state" ] || fail "purging kept the state folder"

# The unit as systemd reads it, with the documentation it names.
if command -v systemd-analyze >/dev/null; then
  sed "s|$app/|$root$app/|" "$unit" >"$work/vemo-ftp-server.service"
  MANPATH=$root/usr/share/man systemd-analyze verify "$work/vemo-ftp-server.service" \
    >"$work/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify")"
  # Unknown or malformed settings are only warnings there.
  [ ! -s "$work/verify" ] || fail "systemd-analyze verify: $(cat "$work/verify")"
  # The sandbox's exposure, as systemd scores it: 2.0 at most.
  systemd-analyze security --offline=true "$work/vemo-ftp-server.service" >"$work/security" 2>&1 ||
    fail "systemd-analyze security: $(cat "$work/security")"
  score=$(sed -n 's/.*Overall exposure level for vemo-ftp-server.service: \([0-9.]*\).*/\1/p' "$work/security")
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' ||
    fail "exposure ${score:-unknown}: $(grep '✗' "$work/security")"
else
  skip "systemd-analyze is not installed: the unit is not verified"
fi

# The manual pages: the sections, the commands, and no formatting errors.
for page in plugin-host vemo-admin; do
  file=$root/usr/share/man/man8/$page.8.gz
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$file" 2>"$work/man.err") || fail "man $page"
  grep -v 'cannot adjust line' "$work/man.err" | grep . && fail "man $page: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION SERVICE 'SEE ALSO'; do
    grep -qx "$section" <<<"$text" || fail "$page(8) lacks $section"
  done
done
ph=$(MANWIDTH=200 man -l "$root/usr/share/man/man8/plugin-host.8.gz" 2>/dev/null)
for words in '--start' 'SIGINT, SIGTERM' 'quit' 'FILES'; do
  grep -qF -- "$words" <<<"$ph" || fail "plugin-host(8) lacks '$words'"
done
va=$(MANWIDTH=200 man -l "$root/usr/share/man/man8/vemo-admin.8.gz" 2>/dev/null)
for words in 'user add NAME' 'folder add USER PATH' 'ban add IP' 'setting set NAME VALUE' 'stats'; do
  grep -qF -- "$words" <<<"$va" || fail "vemo-admin(8) lacks '$words'"
done

# The installed programs, set up as postinst and the unit set them up but in scratch
# folders: a user logs in, and the access log survives a rotation by the logrotate file.
"$root$app/plugin-host" --help | grep 'Usage: plugin-host' >/dev/null || fail "plugin-host --help"
state=$work/state
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
key="$XDG_CONFIG_HOME/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server"
mkdir -p "$key" "$state" "$work/srv"
printf '%s' "$state" >"$key/Path"
echo first >"$work/srv/first.txt"
echo second >"$work/srv/second.txt"
admin() { "$root$app/vemo-admin" "$@" >/dev/null || fail "vemo-admin $*"; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
admin user add anna
printf 'secret\n' | admin user password anna
admin folder add anna "$work/srv" --rights read,list,subdirs
admin setting set Port "$port"
# Under the unit's system call filter, address families and no writable executable memory,
# as systemd would load them, where the seccomp bindings are there to do it.
sandbox=()
if /usr/bin/python3 -c 'import seccomp' 2>/dev/null && command -v systemd-analyze >/dev/null; then
  sandbox=(/usr/bin/python3 "$source_dir/tests/packaging/unit_sandbox.py" "$unit")
else
  skip "python3-seccomp or systemd-analyze missing: the host runs without the unit's filters"
fi
"${sandbox[@]}" "$root$app/plugin-host" --start </dev/null >"$work/host.out" 2>&1 &
host=$!
for _ in $(seq 100); do grep -q 'Vemo FTP Server: 在线' "$work/host.out" && break; sleep 0.1; done
grep -q 'Vemo FTP Server: 在线' "$work/host.out" || fail "the installed host did not start: $(cat "$work/host.out")"
[ "$(curl -sS --max-time 20 -u anna:secret "ftp://127.0.0.1:$port/srv/first.txt")" = first ] ||
  fail "download before the rotation"
# TLS (OpenSSL, kernel TLS where the kernel offers it) under the same filter.
[ "$(curl -sS --max-time 20 --ssl-reqd -k -u anna:secret "ftp://127.0.0.1:$port/srv/second.txt")" = second ] ||
  fail "TLS download: $(cat "$work/host.out")"
log=$state/VemoFTP.log
for _ in $(seq 50); do grep -q 'first.txt' "$log" 2>/dev/null && break; sleep 0.1; done
grep -q 'first.txt' "$log" || fail "no access log line: $(cat "$log" 2>/dev/null)"

if command -v logrotate >/dev/null; then
  # The package's rules on the scratch log, as the user running this test.
  sed -e "s|^/var/lib/vemoftp/VemoFTP.log|$log|" -e '/^[[:space:]]*su /d' \
    -e "s/create 0640 vemoftp vemoftp/create 0640 $(id -un) $(id -gn)/" \
    "$root/etc/logrotate.d/vemo-ftp-server" >"$work/logrotate.conf"
  grep -q "^$log {" "$work/logrotate.conf" || fail "the logrotate file names another log"
  logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" || fail "logrotate"
  [ -f "$log.1" ] && grep -q 'first.txt' "$log.1" || fail "nothing rotated to $log.1"
  # The server looks at the file behind its log path once a second: lines of that second
  # still go to the moved file, later ones to the new file.
  for _ in $(seq 30); do
    [ "$(curl -sS --max-time 20 -u anna:secret "ftp://127.0.0.1:$port/srv/second.txt")" = second ] ||
      fail "download after the rotation"
    grep -q 'second.txt' "$log" 2>/dev/null && break
    sleep 0.2
  done
  grep -q 'second.txt' "$log" || fail "the server did not follow the rotated log: $(cat "$log")"
  grep -q 'first.txt' "$log" && fail "the new log holds lines from before the rotation"
else
  skip "logrotate is not installed: the rotation is not tried"
fi
kill -TERM "$host"
wait "$host" || fail "the installed host exited with $?"
host=""

# The wrapper on the PATH runs the tool as the service's user when root calls it, so the
# files stay that user's. Tried with a copy that names scratch paths and the user nobody.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
  chmod 755 "$work"
  wstate=$work/wstate
  wconfig=$wstate/config
  wkey="$wconfig/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server"
  mkdir -p "$wkey"
  printf '%s' "$wstate" >"$wkey/Path"
  chown -R nobody: "$wstate"
  chmod -R go+rX "$root"
  sed -e "s|^program=.*|program=$root$app/vemo-admin|" -e 's/^service_user=.*/service_user=nobody/' \
    -e "s|^XDG_CONFIG_HOME=.*|XDG_CONFIG_HOME=$wconfig|" "$root/usr/sbin/vemo-admin" >"$work/wrapper"
  env -u XDG_CONFIG_HOME sh "$work/wrapper" user add bob >/dev/null || fail "the wrapper as root"
  [ "$(stat -c %U "$wstate/VemoFTP.accounts")" = nobody ] || fail "the accounts file is not the service user's"
  env -u XDG_CONFIG_HOME sh "$work/wrapper" user list | grep -qx bob || fail "the wrapper lists no bob"
  [ -z "$(find "$wstate" ! -user nobody)" ] || fail "root-owned files: $(find "$wstate" ! -user nobody)"
else
  skip "not root (or no user nobody, or no runuser): the wrapper's change of user is not tried"
fi

# The service's own vemo-admin, called by its path without the service's registry (root
# in the program folder): it refuses, names the right command, and makes no install folder.
status=0
env XDG_CONFIG_HOME="$work/fresh-config" "$root$app/vemo-admin" user add eve >/dev/null \
  2>"$work/refusal" || status=$?
[ "$status" != 0 ] || fail "the program folder's vemo-admin worked without the service's registry"
grep -qF 'sudo vemo-admin' "$work/refusal" || fail "the refusal names no command: $(cat "$work/refusal")"
[ ! -e "$root$app/Plugins/Vemo FTP Server" ] || fail "a second install folder was made"
[ ! -e "$work/fresh-config" ] || fail "the refusal wrote a registry"

# dpkg itself, in a throw-away root whose "systemd" the stubs play: deb-systemd-invoke
# starts, stops and restarts the service as the unit runs it (plugin-host --start on the
# package's state folder); users, owners and unit links are recorded.
droot=$work/droot
dstubs=$work/dstubs
dcalls=$work/dcalls
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/run/systemd/system" "$dstubs"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
for command in adduser chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$dcalls" >"$dstubs/$command"
done
printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"%s"\ncase "$1" in debian-installed | --quiet) exit 1 ;; esac\n' \
  "$dcalls" >"$dstubs/deb-systemd-helper"
printf '#!/bin/sh\ngetent_file="%s/droot-user"\n[ -e "$getent_file" ] || { touch "$getent_file"; exit 2; }\n' \
  "$work" >"$dstubs/getent"
cp "$work/stubs/install" "$dstubs/install"
sed -i "s|$calls|$dcalls|" "$dstubs/install"
cat >"$dstubs/deb-systemd-invoke" <<EOF
#!/bin/bash
echo "deb-systemd-invoke \$*" >>"$dcalls"
exec bash "$work/service" "\$1"
EOF
cat >"$work/service" <<EOF
#!/bin/bash
# The unit, played: its state folder is the one in the throw-away root.
pidfile=$work/service.pid
running() { [ -f "\$pidfile" ] && kill -0 "\$(cat "\$pidfile")" 2>/dev/null; }
stop() {
  running || return 0
  kill -TERM "\$(cat "\$pidfile")"
  for _ in \$(seq 200); do running || break; sleep 0.1; done
  rm -f "\$pidfile"
}
start() {
  : >"$work/service.out"
  XDG_CONFIG_HOME=$droot/var/lib/vemoftp/config setsid "$droot$app/plugin-host" --start \
    </dev/null >"$work/service.out" 2>&1 &
  echo \$! >"\$pidfile"
  for _ in \$(seq 100); do grep -q 'Vemo FTP Server: 在线' "$work/service.out" && return 0; sleep 0.1; done
  return 1
}
case "\$1" in
start) start ;;
stop) stop ;;
try-restart) if running; then stop; start; fi ;;
esac
EOF
chmod +x "$dstubs"/*
dpkg_root() {
  PATH="$dstubs:$PATH" dpkg --root="$droot" --force-script-chrootless --force-depends \
    --force-unsafe-io --no-triggers "$@" >>"$work/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.log")"
}
dpkg_root -i "$deb"
[ -x "$droot$app/plugin-host" ] && [ -f "$droot$app/Plugins/VemoFTP.so" ] || fail "dpkg installed no program"
grep -q '^adduser --system' "$dcalls" || fail "install: no user made: $(cat "$dcalls")"
grep -q '^deb-systemd-invoke' "$dcalls" && fail "install started the service: $(cat "$dcalls")"
grep -q '^systemctl --system daemon-reload' "$dcalls" || fail "install: no daemon-reload: $(cat "$dcalls")"
dpath="$droot$config/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server/Path"
[ "$(cat "$dpath")" = /var/lib/vemoftp ] || fail "install: Path $(cat "$dpath")"
# The service's folder as seen from inside the throw-away root.
printf '%s' "$droot/var/lib/vemoftp" >"$dpath"
dadmin() { XDG_CONFIG_HOME=$droot$config "$droot$app/vemo-admin" "$@" >/dev/null || fail "vemo-admin $*"; }
dport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
dadmin user add carl
printf 'pass\n' | dadmin user password carl
dadmin folder add carl "$work/srv" --rights read,list,subdirs
dadmin setting set Port "$dport"
bash "$work/service" start || fail "the installed service did not start: $(cat "$work/service.out")"
first_pid=$(cat "$work/service.pid")
[ "$(curl -sS --max-time 20 -u carl:pass "ftp://127.0.0.1:$dport/srv/first.txt")" = first ] ||
  fail "the installed service serves no download"

# An upgrade over the running service: the new program, restarted, on the same state.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out-next" -D CPACK_PACKAGE_VERSION=2.0.3 \
  -D CPACK_COMPONENTS_ALL=server >"$work/cpack-next.log" 2>&1 || fail "cpack 2.0.3: $(cat "$work/cpack-next.log")"
: >"$dcalls"
dpkg_root -i "$work"/out-next/vemo-ftp-server_2.0.3_*.deb
grep -qx 'deb-systemd-invoke try-restart vemo-ftp-server.service' "$dcalls" ||
  fail "upgrade: no restart: $(cat "$dcalls")"
grep -q '^adduser' "$dcalls" && fail "upgrade made the user again"
second_pid=$(cat "$work/service.pid")
[ "$second_pid" != "$first_pid" ] && kill -0 "$second_pid" || fail "upgrade: the service was not restarted"
kill -0 "$first_pid" 2>/dev/null && fail "upgrade: the old program still runs"
readlink "/proc/$second_pid/exe" | grep -q deleted && fail "upgrade: the restarted service runs the old program"
[ "$(cat "$dpath")" = "$droot/var/lib/vemoftp" ] || fail "upgrade: Path overwritten"
[ "$(curl -sS --max-time 20 -u carl:pass "ftp://127.0.0.1:$dport/srv/first.txt")" = first ] ||
  fail "upgrade: the account or its folder is lost"
[ "$(dpkg-query --admindir="$droot/var/lib/dpkg" -W -f '${Version}' vemo-ftp-server)" = 2.0.3 ] ||
  fail "upgrade: not 2.0.3"

# Remove: the service stops, the programs go, the state and the conffile stay.
: >"$dcalls"
dpkg_root -r vemo-ftp-server
grep -qx 'deb-systemd-invoke stop vemo-ftp-server.service' "$dcalls" || fail "remove: no stop: $(cat "$dcalls")"
kill -0 "$second_pid" 2>/dev/null && fail "remove: the service still runs"
[ ! -e "$droot$app" ] && [ ! -e "$droot/lib/systemd/system/vemo-ftp-server.service" ] ||
  fail "remove: programs left: $(find "$droot$app" "$droot/lib/systemd" 2>/dev/null)"
[ -f "$droot/var/lib/vemoftp/VemoFTP.accounts" ] || fail "remove: the state is gone"
[ -f "$droot/etc/logrotate.d/vemo-ftp-server" ] || fail "remove: the conffile is gone"
grep -q 'deb-systemd-helper mask vemo-ftp-server.service' "$dcalls" || fail "remove: no mask"

# Purge: nothing of the package stays in the root but dpkg's own records.
: >"$dcalls"
dpkg_root -P vemo-ftp-server
grep -q 'deb-systemd-helper purge vemo-ftp-server.service' "$dcalls" || fail "purge: $(cat "$dcalls")"
left=$(cd "$droot" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -path './run*' ! -type d)
[ -z "$left" ] && [ ! -e "$droot/var/lib/vemoftp" ] || fail "purge left: $left $(ls "$droot/var/lib")"
echo PASS
