#!/usr/bin/env bash
# Benchmarks Vemo FTP Server against vsftpd, pure-ftpd and ProFTPD on loopback, in one run:
# installs what is missing, builds the server (release) and the load tools, starts the four
# servers with the same user, password hash and files, measures with the same client and
# rounds, prints medians with their spread and ratios to the best peer, writes
# bench/RESULTS.md and draws bench/results-chart.png.
#
#   bash bench/run.sh            full run (about 30 minutes on two cores)
#   QUICK=1 bash bench/run.sh    quick try-out (small files and counts, one round; minutes)
#
# Knobs (environment), see bench/README.md: ROUNDS, LOAD_ROUNDS, ONLY, SERVERS, SCALE_SESSIONS,
# PARALLEL_CLIENTS, GROWTH_STEPS, IDLE_STEPS, RESULTS, CHART, BENCH_BUILD, VEMO_PORT,
# VSFTPD_PORT, PUREFTPD_PORT, PROFTPD_PORT, COMMIT, VEMO_STAGE.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$ROOT/build-bench}
# VEMO_STAGE: a stage folder built elsewhere (bench/compare.sh's baseline); the build is skipped.
STAGE=${VEMO_STAGE:-$ROOT/build-release/stage}
RESULTS=${RESULTS:-$ROOT/bench/RESULTS.md}
CHART=${CHART:-$(dirname "$RESULTS")/results-chart.png}
PEERS_CONF=$ROOT/bench/peers
BENCH_USER=vemobench
QUICK=${QUICK:-0}

declare -A PORT=([ours]=${VEMO_PORT:-2121} [vsftpd]=${VSFTPD_PORT:-2221}
  [pureftpd]=${PUREFTPD_PORT:-2321} [proftpd]=${PROFTPD_PORT:-2421})
declare -A LABEL=([ours]=Vemo [vsftpd]=vsftpd [pureftpd]=pure-ftpd [proftpd]=ProFTPD)
ALL_SERVERS=(ours vsftpd pureftpd proftpd)

if [ "$QUICK" = 1 ]; then
  FILE_MIB=128 TEXT_MIB=32 PARALLEL_MIB=4 ROUNDS=${ROUNDS:-1} LOAD_ROUNDS=${LOAD_ROUNDS:-1}
  LOAD_SECONDS=2 STEP_SECONDS=2 RATE_SECONDS=3 RATE_WARMUP=1 RATE_ROUNDS=1
  SCALE_SESSIONS=${SCALE_SESSIONS:-500} PARALLEL_CLIENTS=${PARALLEL_CLIENTS:-50}
  GROWTH_STEPS=${GROWTH_STEPS:-1 10 100} IDLE_STEPS=${IDLE_STEPS:-10 100}
else
  FILE_MIB=1024 TEXT_MIB=256 PARALLEL_MIB=16 ROUNDS=${ROUNDS:-5} LOAD_ROUNDS=${LOAD_ROUNDS:-3}
  LOAD_SECONDS=5 STEP_SECONDS=4 RATE_SECONDS=10 RATE_WARMUP=2 RATE_ROUNDS=2
  SCALE_SESSIONS=${SCALE_SESSIONS:-10000} PARALLEL_CLIENTS=${PARALLEL_CLIENTS:-500}
  GROWTH_STEPS=${GROWTH_STEPS:-1 10 100 1000} IDLE_STEPS=${IDLE_STEPS:-1 10 100 1000}
fi
NOOP_SESSIONS=100
CHURN_ROW_CLIENTS=100     # the growth step that also fills the churn row
CHURN_SCALE_CLIENTS=1000  # the growth step that also fills the 1,000-client scale row
LOGINS_IN_FLIGHT=32       # idle and NOOP sessions log in this many at a time
ONLY=${ONLY:-retr stor churn coldchurn hashcost noop idle scale parallel growth ascii rates fairshare tlsretr tlsstor tlschurn}
wanted() { [[ " $ONLY " == *" $1 "* ]]; }  # wanted NAME: the measurement NAME is to run
SERVERS_WANTED=${SERVERS:-${ALL_SERVERS[*]}}
[ "${SKIP_OURS:-0}" = 1 ] && SERVERS_WANTED=${SERVERS_WANTED//ours/}
[ "${SKIP_VSFTPD:-0}" = 1 ] && SERVERS_WANTED=${SERVERS_WANTED//vsftpd/}
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
STARTED_AT=$(date +%s)

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

say() { printf '\n== %s\n' "$*" >&2; }
note() { printf '   %s\n' "$*" >&2; }

# ---------------------------------------------------------------- clean-up

WORK=""
declare -A PID=()
LOAD_PID=""
CREATED_USER=0

stop_pid() {  # stop_pid PID: TERM, wait up to 10 s, then KILL
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

descendants() {  # descendants PID: the PID and every process below it
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        if (p == root) continue
        q = p
        while (q != "" && q != 0 && q != root) q = parent[q]
        if (q == root) print p
      }
      print root
    }'
}

stop_server() {  # stop_server NAME: the server and every session process below it
  local pid=${PID[$1]:-} tree
  [ -n "$pid" ] || return 0
  tree=$(descendants "$pid" | tr '\n' ' ')
  stop_pid "$pid"
  # shellcheck disable=SC2086
  [ -z "$tree" ] || kill -KILL $tree 2>/dev/null || true
  PID[$1]=""
}

cleanup() {
  stop_pid "$LOAD_PID"
  for server in "${ALL_SERVERS[@]}"; do stop_server "$server"; done
  if [ "$CREATED_USER" = 1 ]; then
    "${as_root[@]}" userdel "$BENCH_USER" 2>/dev/null || true
  fi
  [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- helpers

figure() {  # figure NAME LINE: the value of NAME=... in a result line
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}

median() {  # median DECIMALS VALUES...: "" when there are none
  local decimals=$1
  shift
  [ $# -gt 0 ] || { echo ""; return; }
  printf '%s\n' "$@" | sort -g | awk -v f="%.${decimals}f" '{ v[NR] = $1 }
    END { if (NR % 2) printf f, v[(NR + 1) / 2]; else printf f, (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {  # ratio A B: A / B with two decimals (three below 0.1), "" when either is missing
  if [ -z "$1" ] || [ -z "$2" ]; then echo ""; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf (a / b < 0.1 ? "%.3f" : "%.2f"), a / b }'
}

ratio3() {  # ratio3 A B: A / B with three decimals (throttling accuracy)
  if [ -z "$1" ] || [ -z "$2" ]; then echo ""; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b }'
}

wait_port() {  # wait_port PORT: until something listens there (up to 15 s)
  for _ in $(seq 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# measure_line COMMAND...: runs one ftp-load/sendfile-limit measurement and prints its result
# line; on failure prints nothing and keeps the error for the report.
error() { echo "$*" >>"$WORK/errors"; }
measure_line() {
  local out
  if out=$("$@" 2>"$WORK/last.err"); then
    echo "$out"
  else
    error "${CURRENT:-?}: $(tail -n 1 "$WORK/last.err")"
    note "failed: $(tail -n 1 "$WORK/last.err")"
  fi
}
measure() {  # measure KEY COMMAND...: the figure KEY of measure_line
  local key=$1
  shift
  figure "$key" "$(measure_line "$@")"
}

ftp_load() {  # ftp_load SERVER MODE ARGS...
  # exec: started with "&", the process behind $! must be ftp-load itself, not a subshell
  # that would leave it running when stopped.
  exec "$BENCH_BUILD/ftp-load" "$2" --port "${PORT[$1]}" --user "${USER_OVERRIDE:-$BENCH_USER}" \
    --pass "$PASSWORD" "${@:3}"
}

# Paths as each server shows them: the peers start in the data folder itself; our server
# shows the account's folder under its last path component.
path_for() { if [ "$1" = ours ]; then echo "files/$2"; else echo "$2"; fi; }

# memory_of PID...: "RSS_KiB PSS_KiB THREADS PROCESSES" summed over the processes (one pass
# over /proc however many thousand processes a peer forked).
memory_of() {
  local rss_threads pss
  rss_threads=$(printf '/proc/%s/status\n' "$@" | xargs cat 2>/dev/null |
    awk '/^VmRSS:/ { r += $2 } /^Threads:/ { t += $2 } END { printf "%d %d", r, t }')
  pss=$(printf '/proc/%s/smaps_rollup\n' "$@" | xargs cat 2>/dev/null |
    awk '/^Pss:/ { p += $2 } END { printf "%d", p }')
  local processes=$#
  set -- $rss_threads
  echo "$1 $pss $2 $processes"
}

# ---------------------------------------------------------------- set-up

say "Packages and builds"
bash "$ROOT/scripts/ensure-packages.sh" g++ cmake ninja-build vsftpd procps iproute2 passwd \
  openssl gnuplot-nox libsodium23 libcap2 libcrypt1 libssl3 libacl1 libhiredis0.14 \
  libmemcached11 libmemcachedutil2 libpcre2-posix3 libidn2-0 libncursesw6 zlib1g
cmake -S "$ROOT/bench" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BENCH_BUILD" -j "$(nproc)" >/dev/null

# pure-ftpd and ProFTPD cannot be installed beside vsftpd (all three provide ftp-server), so
# their Debian packages are unpacked into the build folder and run from there.
PEER_ROOT=$BENCH_BUILD/peers/root
unpack_peers() {
  [ -x "$PEER_ROOT/usr/sbin/pure-ftpd" ] && [ -x "$PEER_ROOT/usr/sbin/proftpd" ] &&
    [ -f "$PEER_ROOT/usr/lib/proftpd/mod_tls.so" ] && return 0
  local debs=$BENCH_BUILD/peers/debs
  mkdir -p "$debs" "$PEER_ROOT"
  # mod_tls.so is not in proftpd-core but in proftpd-mod-crypto.
  local packages=(pure-ftpd proftpd-core proftpd-mod-crypto)
  (cd "$debs" && apt-get download "${packages[@]}" >/dev/null 2>&1) ||
    { "${as_root[@]}" apt-get update -qq && (cd "$debs" && apt-get download "${packages[@]}" >/dev/null); } ||
    return 1
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$PEER_ROOT"; done
}
declare -A WHY=()  # server -> why it is not measured
declare -A TLS_WHY=()  # server -> why its FTPS rows are not measured
unpack_peers || { WHY[pureftpd]="its Debian package could not be fetched"; WHY[proftpd]=${WHY[pureftpd]}; }

OURS_BUILD_LOG=$BENCH_BUILD/server-build.log
if [[ " $SERVERS_WANTED " == *" ours "* ]]; then
  if [ -n "${VEMO_STAGE:-}" ]; then
    [ -x "$STAGE/plugin-host" ] || WHY[ours]="VEMO_STAGE ($STAGE) has no plugin-host"
  elif ! (cd "$ROOT" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" >"$OURS_BUILD_LOG" 2>&1); then
    tail -n 20 "$OURS_BUILD_LOG" >&2
    WHY[ours]="the release build failed"
  elif [ ! -x "$STAGE/plugin-host" ] || [ ! -f "$STAGE/Plugins/VemoFTP.so" ] || [ ! -x "$STAGE/vemo-admin" ]; then
    WHY[ours]="build-release/stage lacks plugin-host, Plugins/VemoFTP.so or vemo-admin"
  fi
fi
for server in "${ALL_SERVERS[@]}"; do
  [[ " $SERVERS_WANTED " == *" $server "* ]] || WHY[$server]="not asked for (SERVERS)"
done

# Limits the scale rows need: every session is a descriptor in our server and in the client,
# and a peer forks one or two processes per session.
ULIMIT_NOTE="open files $(ulimit -n) (soft)"
if [ "$(id -u)" -eq 0 ]; then
  ulimit -Hn 1048576 2>/dev/null || true
  ulimit -n 1048576 2>/dev/null || ulimit -n 65536 2>/dev/null || true
  ulimit -Hu unlimited 2>/dev/null || true
  ulimit -u unlimited 2>/dev/null || true
else
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fi
ULIMIT_NOTE="open files $(ulimit -n), processes $(ulimit -u) (were: $ULIMIT_NOTE)"

WORK=$(mktemp -d /tmp/vemo-bench.XXXXXX)
chmod 755 "$WORK"
DATA=$WORK/files
mkdir -p "$DATA/upload"
chmod 755 "$DATA"

say "Test data: ${FILE_MIB} MiB and ${PARALLEL_MIB} MiB binary files, ${TEXT_MIB} MiB text file"
head -c "$((FILE_MIB << 20))" /dev/urandom >"$DATA/big.bin"
head -c "$((PARALLEL_MIB << 20))" "$DATA/big.bin" >"$DATA/mid.bin"
{ yes "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ" || true; } |
  head -c "$((TEXT_MIB << 20))" >"$DATA/text.txt"
chmod 644 "$DATA"/*.bin "$DATA/text.txt"
cat "$DATA"/*.bin "$DATA/text.txt" >/dev/null  # every server reads from the page cache

PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
# One SHA-512 crypt hash for every peer (not the system default yescrypt, nor pure-pw's
# argon2id, whose deliberate cost would otherwise be most of what a login costs).
HASH=$(openssl passwd -6 -salt "$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)" "$PASSWORD")

# One certificate for every server that speaks TLS, of the kind our server makes for itself
# (P-256). pure-ftpd wants certificate and key in one file unless given both names; the
# peers run as root and read them before dropping privileges.
TLS_CERT=$WORK/tls.crt TLS_KEY=$WORK/tls.key
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -keyout "$TLS_KEY" -out "$TLS_CERT" 2>/dev/null
chmod 644 "$TLS_CERT"
chmod 600 "$TLS_KEY"

fill() {  # fill TEMPLATE: the template with @PORT@ and friends replaced, comment lines kept
  sed -e "s|@PORT@|${PORT[$SERVER]}|g" -e "s|@WORK@|$WORK|g" -e "s|@DATA@|$DATA|g" \
    -e "s|@USER@|$BENCH_USER|g" -e "s|@GROUP@|$(id -gn "$BENCH_USER")|g" \
    -e "s|@CERT@|$TLS_CERT|g" -e "s|@KEY@|$TLS_KEY|g" -e "s|@MODULES@|$PEER_ROOT/usr/lib/proftpd|g" "$1"
}

if ! id "$BENCH_USER" >/dev/null 2>&1; then
  "${as_root[@]}" useradd -M -d "$DATA" -s /bin/sh -c "FTP benchmark" "$BENCH_USER"
  CREATED_USER=1
fi
"${as_root[@]}" usermod -d "$DATA" -p "$HASH" "$BENCH_USER"
"${as_root[@]}" chown "$BENCH_USER" "$DATA/upload"
BENCH_UID=$(id -u "$BENCH_USER") BENCH_GID=$(id -g "$BENCH_USER")

# ---------------------------------------------------------------- the servers

INSTALL=$WORK/vemo
admin() { XDG_CONFIG_HOME=$WORK/xdg "$STAGE/vemo-admin" "$@" >>"$WORK/admin.log" 2>&1; }
write_settings() {  # write_settings MAXDOWN
  printf '# TSettings v2\r\n\r\nFirstTime = No\r\nActive = Yes\r\nPort = %s\r\nMaxDown = %s\r\nTlsCertFile = "%s"\r\nTlsKeyFile = "%s"\r\n' \
    "${PORT[ours]}" "$1" "$TLS_CERT" "$TLS_KEY" >"$INSTALL/VemoFTP.ini"
}
prepare_ours() {
  local registry="$WORK/xdg/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server"
  mkdir -p "$registry" "$INSTALL"
  printf '%s' "$INSTALL" >"$registry/Path"
  write_settings 0
  local name rights=read,write,delete,append,create,list,remove,subdirs
  for name in "$BENCH_USER" "${BENCH_USER}100" "${BENCH_USER}1000" "${BENCH_USER}10000"; do
    admin user add "$name" || return 1
    echo "$PASSWORD" | admin user password "$name" || return 1
    admin folder add "$name" "$DATA" --rights "$rights" || return 1
  done
  for limit in 100 1000 10000; do
    admin user set "$BENCH_USER$limit" --max-download "$limit" || return 1
  done
}
prepare_vsftpd() {
  "${as_root[@]}" mkdir -p /var/run/vsftpd/empty
  SERVER=vsftpd fill "$PEERS_CONF/vsftpd.conf" >"$WORK/vsftpd.conf"
}
prepare_pureftpd() {
  # pure-pw's text format: name:hash:uid:gid:gecos:home and twelve limit fields left empty.
  printf '%s:%s:%s:%s::%s/./::::::::::::\n' "$BENCH_USER" "$HASH" "$BENCH_UID" "$BENCH_GID" \
    "$DATA" >"$WORK/pureftpd.passwd"
  "$PEER_ROOT/usr/bin/pure-pw" mkdb "$WORK/pureftpd.pdb" -f "$WORK/pureftpd.passwd" >/dev/null
  SERVER=pureftpd fill "$PEERS_CONF/pure-ftpd.flags" | sed -e '/^#/d' -e '/^$/d' >"$WORK/pure-ftpd.args"
}
prepare_proftpd() {
  printf '%s:%s:%s:%s::%s:/bin/sh\n' "$BENCH_USER" "$HASH" "$BENCH_UID" "$BENCH_GID" "$DATA" \
    >"$WORK/proftpd.passwd"
  printf '%s:x:%s:\n' "$(id -gn "$BENCH_USER")" "$BENCH_GID" >"$WORK/proftpd.group"
  chmod 600 "$WORK/proftpd.passwd"
  SERVER=proftpd fill "$PEERS_CONF/proftpd.conf" >"$WORK/proftpd.conf"
  if [ -f "$PEER_ROOT/usr/lib/proftpd/mod_tls.so" ]; then
    SERVER=proftpd fill "$PEERS_CONF/proftpd-tls.conf" >>"$WORK/proftpd.conf"
  else
    TLS_WHY[proftpd]="no TLS: mod_tls.so (Debian package proftpd-mod-crypto) could not be fetched"
  fi
}

start_server() {  # start_server NAME
  local name=$1
  port_free "${PORT[$name]}" || { error "$name: port ${PORT[$name]} is in use"; return 1; }
  case $name in
    ours) XDG_CONFIG_HOME=$WORK/xdg "$STAGE/plugin-host" --start </dev/null >>"$WORK/ours.out" 2>&1 & ;;
    vsftpd) /usr/sbin/vsftpd "$WORK/vsftpd.conf" </dev/null >>"$WORK/vsftpd.out" 2>&1 & ;;
    pureftpd)
      # shellcheck disable=SC2046  # one option and its value per line
      "$PEER_ROOT/usr/sbin/pure-ftpd" $(cat "$WORK/pure-ftpd.args") </dev/null >>"$WORK/pureftpd.out" 2>&1 &
      ;;
    proftpd) "$PEER_ROOT/usr/sbin/proftpd" -n -q -c "$WORK/proftpd.conf" </dev/null >>"$WORK/proftpd.out" 2>&1 & ;;
  esac
  PID[$name]=$!
  wait_port "${PORT[$name]}" || { tail -n 5 "$WORK/$name.out" >&2; stop_server "$name"; return 1; }
}
ensure_server() {  # ensure_server NAME WHEN: restarts a server that has exited, and reports it
  local pid=${PID[$1]:-} status=0
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && return 0
  [ -n "$pid" ] && { wait "$pid" 2>/dev/null || status=$?; }
  error "${LABEL[$1]} had exited (exit status $status; above 128 means killed by signal status-128) before $2; started again"
  note "${LABEL[$1]} had exited (status $status) before $2; starting it again"
  start_server "$1"
}
# wait_sessions_gone NAME: until the server is back to its own processes (the peers reap
# thousands of session processes after a scale row), up to 60 s.
wait_sessions_gone() {
  local base=${BASE_PROCS[$1]:-1}
  for _ in $(seq 600); do
    [ "$(descendants "${PID[$1]}" | wc -l)" -le "$base" ] && return 0
    sleep 0.1
  done
}
# CPU time a server has used, in clock ticks: its own and that of every session process it
# has reaped (the kernel adds a waited-for child's time, and its children's, to the parent).
# Read after wait_sessions_gone, so that the sessions of a measurement are counted.
CLK_TCK=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/${PID[$1]}/stat" 2>/dev/null || echo 0; }
# add_cpu ROW SERVER TICKS_BEFORE UNITS SCALE: records the server's CPU milliseconds since
# TICKS_BEFORE, times SCALE, divided by UNITS (the work done: GiB, sessions, round trips)
add_cpu() {
  local used=$(($(cpu_ticks "$2") - $3))
  [ -n "$4" ] && [ "$4" != 0 ] || return 0
  add "$1" "$2" "$(awk -v t="$used" -v hz="$CLK_TCK" -v u="$4" -v k="$5" 'BEGIN { printf "%.1f", t * 1000 / hz * k / u }')"
}

declare -A BASE_PROCS=()
SERVERS=()
for server in "${ALL_SERVERS[@]}"; do
  [ -z "${WHY[$server]:-}" ] || continue
  say "${LABEL[$server]} on 127.0.0.1:${PORT[$server]}"
  if ! "prepare_$server" >>"$WORK/prepare.log" 2>&1; then
    WHY[$server]="its accounts or configuration could not be made ($(tail -n 1 "$WORK/prepare.log"))"
  elif ! start_server "$server"; then
    WHY[$server]="it did not start listening ($(tail -n 1 "$WORK/$server.out" 2>/dev/null))"
  else
    SERVERS+=("$server")
    sleep 0.3
    BASE_PROCS[$server]=$(descendants "${PID[$server]}" | wc -l)
    continue
  fi
  note "${LABEL[$server]}: ${WHY[$server]}"
done
[ ${#SERVERS[@]} -gt 0 ] || { echo "no server to measure" >&2; exit 1; }
OURS=0
[ -z "${WHY[ours]:-}" ] && OURS=1

if [ "${HOLD:-0}" = 1 ]; then
  # For profiling by hand: the servers stay up with their accounts until this is stopped.
  echo "HOLD: user $BENCH_USER, password $PASSWORD, data $DATA" >&2
  for server in "${SERVERS[@]}"; do echo "HOLD: ${LABEL[$server]} port ${PORT[$server]} pid ${PID[$server]}" >&2; done
  while sleep 5; do :; done
fi

# ---------------------------------------------------------------- measurements

declare -A VALUES  # "row|server" -> space-separated figures of every round
add() { VALUES["$1|$2"]="${VALUES["$1|$2"]:-} $3"; }
record() {  # record ROW SERVER VALUE (VALUE may be empty: a failed round)
  [ -n "$3" ] && add "$1" "$2" "$3"
  note "$1 ${LABEL[$2]:-$2}: ${3:-failed}"
}
# in_turn ROUND: the servers, starting at a different one each round, so that a slow spell of
# the machine does not always hit the same server first or last.
in_turn() {
  local n=${#SERVERS[@]} i
  for ((i = 0; i < n; i++)); do echo "${SERVERS[$(((i + $1) % n))]}"; done
}
# measure_transfer ROW WHAT SERVER FTP_LOAD_ARGS...: one round of a whole-file transfer on
# SERVER: its MiB/s goes to ROW and the server's CPU per GiB to ROW_cpu; ftp-load's line is
# left in LAST_LINE (empty when the server was not there or the transfer failed).
measure_transfer() {
  local row=$1 what=$2 server=$3 ticks
  shift 3
  LAST_LINE=""
  ensure_server "$server" "$what" || return 0
  CURRENT="$what ${LABEL[$server]}"
  ticks=$(cpu_ticks "$server")
  LAST_LINE=$(measure_line ftp_load "$server" "$@")
  wait_sessions_gone "$server"
  record "$row" "$server" "$(figure mib_s "$LAST_LINE")"
  [ -z "$LAST_LINE" ] || add_cpu "${row}_cpu" "$server" "$ticks" "$FILE_MIB" 1024
}

if wanted retr; then
  say "RETR ${FILE_MIB} MiB binary, passive ($ROUNDS rounds) and the sendfile limit"
  for round in $(seq "$ROUNDS"); do
    line=$(CURRENT="sendfile-limit" measure_line "$BENCH_BUILD/sendfile-limit" "$DATA/big.bin" --best)
    record sendfile limit "$(figure mib_s "$line")"
    note "  (each setting: $(figure tried "$line") MiB/s; best: $(figure sndbuf "$line") $(figure chunk "$line"))"
    for server in $(in_turn "$round"); do
      measure_transfer retr RETR "$server" retr --file "$(path_for "$server" big.bin)"
    done
  done
fi

if wanted stor; then
  say "STOR ${FILE_MIB} MiB ($ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    for server in $(in_turn "$round"); do
      measure_transfer stor STOR "$server" stor --bytes "$((FILE_MIB << 20))" --delete \
        --file "$(path_for "$server" upload/stored.bin)"
    done
  done
fi

if wanted noop; then
  say "NOOP round trips: one session, then $NOOP_SESSIONS at once, ${LOAD_SECONDS} s ($LOAD_ROUNDS rounds)"
  for round in $(seq "$LOAD_ROUNDS"); do
    for server in $(in_turn "$round"); do
      ensure_server "$server" "NOOP" || continue
      CURRENT="NOOP ${LABEL[$server]}"
      ticks=$(cpu_ticks "$server")
      line=$(measure_line ftp_load "$server" noop --seconds "$LOAD_SECONDS")
      wait_sessions_gone "$server"
      record noop "$server" "$(figure rtt_s "$line")"
      [ -z "$line" ] || add_cpu noop_cpu "$server" "$ticks" "$(figure trips "$line")" 1000
      CURRENT="NOOP with $NOOP_SESSIONS sessions, ${LABEL[$server]}"
      record noop100 "$server" "$(measure rtt_s ftp_load "$server" noop --clients "$NOOP_SESSIONS" \
        --in-flight "$LOGINS_IN_FLIGHT" --seconds "$LOAD_SECONDS")"
      wait_sessions_gone "$server"
    done
  done
fi

# Churn at every growth step; the 100-client step is the churn row, the 1,000-client step the
# scale row.
churn_steps=""
wanted growth && churn_steps=$GROWTH_STEPS
wanted churn && [[ " $churn_steps " != *" $CHURN_ROW_CLIENTS "* ]] && churn_steps="$churn_steps $CHURN_ROW_CLIENTS"
wanted scale && [[ " $churn_steps " != *" $CHURN_SCALE_CLIENTS "* ]] && churn_steps="$churn_steps $CHURN_SCALE_CLIENTS"
if [ -n "${churn_steps// /}" ]; then
  say "Session churn with $churn_steps clients, ${STEP_SECONDS} s each ($LOAD_ROUNDS rounds)"
  for round in $(seq "$LOAD_ROUNDS"); do
    for clients in $churn_steps; do
      for server in $(in_turn "$round"); do
        ensure_server "$server" "churn" || continue
        CURRENT="churn $clients clients ${LABEL[$server]}"
        ticks=$(cpu_ticks "$server")
        line=$(measure_line ftp_load "$server" churn --clients "$clients" --seconds "$STEP_SECONDS")
        wait_sessions_gone "$server"  # let the last sessions of the round end
        record "churn@$clients" "$server" "$(figure sessions_s "$line")"
        [ -z "$line" ] || add_cpu "churn_cpu@$clients" "$server" "$ticks" "$(figure sessions "$line")" 1
      done
    done
  done
fi

# The churn rows above are warm for our server: one password logs in again and again and
# our login cache answers all but the first. Cold churn turns the cache off
# (LoginCacheSeconds = 0), so that every PASS verifies our yescrypt hash, as every peer
# verifies its SHA-512 crypt hash at every login.
if wanted coldchurn; then
  say "Cold session churn: $CHURN_ROW_CLIENTS clients, ${STEP_SECONDS} s, our login cache off ($LOAD_ROUNDS rounds)"
  for round in $(seq "$LOAD_ROUNDS"); do
    for server in $(in_turn "$round"); do
      ensure_server "$server" "cold churn" || continue
      if [ "$server" = ours ] && ! admin setting set LoginCacheSeconds 0; then
        record coldchurn ours ""
        continue
      fi
      CURRENT="cold churn ${LABEL[$server]}"
      ticks=$(cpu_ticks "$server")
      line=$(measure_line ftp_load "$server" churn --clients "$CHURN_ROW_CLIENTS" --seconds "$STEP_SECONDS")
      wait_sessions_gone "$server"
      [ "$server" != ours ] || admin setting set LoginCacheSeconds 180 || true
      record coldchurn "$server" "$(figure sessions_s "$line")"
      [ -z "$line" ] || add_cpu coldchurn_cpu "$server" "$ticks" "$(figure sessions "$line")" 1
    done
  done
fi

# What one verification costs: our default hash (yescrypt, cost 5) and the peers' SHA-512
# crypt hash, each through libxcrypt, which the peers call too; and a warm login through
# our account list.
if wanted hashcost; then
  say "One password verification, cold and warm (hash-cost)"
  line=$(CURRENT="hash-cost" measure_line "$BENCH_BUILD/hash-cost")
  record hash_cold ours "$(figure cold_ms "$line")"
  for peer in vsftpd pureftpd proftpd; do record hash_cold "$peer" "$(figure sha512crypt_ms "$line")"; done
  record hash_warm ours "$(figure warm_us "$line")"
fi

if wanted growth || wanted parallel; then
  retr_steps=""
  wanted growth && retr_steps=$GROWTH_STEPS
  say "Parallel downloads of ${PARALLEL_MIB} MiB: $PARALLEL_CLIENTS clients once each; growth steps ${retr_steps:-none}, ${STEP_SECONDS} s each ($LOAD_ROUNDS rounds)"
  for round in $(seq "$LOAD_ROUNDS"); do
    for server in $(in_turn "$round"); do
      if wanted parallel; then
        ensure_server "$server" "the parallel downloads" || continue
        CURRENT="$PARALLEL_CLIENTS parallel downloads ${LABEL[$server]}"
        line=$(measure_line ftp_load "$server" retr --clients "$PARALLEL_CLIENTS" \
          --file "$(path_for "$server" mid.bin)")
        record parallel "$server" "$(figure mib_s "$line")"
        [ -z "$line" ] || add parallel_slowest "$server" "$(figure slowest_s "$line")"
        [ -z "$line" ] || add parallel_median "$server" "$(figure median_s "$line")"
        [ -z "$line" ] || note "  slowest client $(figure slowest_s "$line") s, median $(figure median_s "$line") s, logins $(figure login_seconds "$line") s"
        wait_sessions_gone "$server"
      fi
      for clients in $retr_steps; do
        ensure_server "$server" "RETR growth" || continue
        CURRENT="RETR growth $clients clients ${LABEL[$server]}"
        record "retr@$clients" "$server" "$(measure mib_s ftp_load "$server" retr --clients "$clients" \
          --seconds "$STEP_SECONDS" --file "$(path_for "$server" mid.bin)")"
        wait_sessions_gone "$server"
      done
    done
  done
fi

# idle_step SERVER SESSIONS: holds that many logged-in sessions and records their memory.
idle_step() {
  local server=$1 sessions=$2 root before after ready per
  if [ "$server" = ours ]; then
    # A fresh process: the one that ran the loads above keeps their freed thread stacks and
    # heap cached, and new sessions would reuse them without any growth in RSS.
    stop_server ours
    start_server ours || { error "our server did not start again for the idle test"; return; }
  fi
  ensure_server "$server" "the idle test" || return 0
  root=${PID[$server]}
  sleep 1
  # shellcheck disable=SC2046
  before=$(memory_of $(descendants "$root"))
  ftp_load "$server" idle --sessions "$sessions" --in-flight "$LOGINS_IN_FLIGHT" --seconds 1200 \
    >"$WORK/idle.out" 2>"$WORK/last.err" &
  LOAD_PID=$!
  for _ in $(seq 6000); do
    grep -q '^ready' "$WORK/idle.out" 2>/dev/null && break
    kill -0 "$LOAD_PID" 2>/dev/null || break
    sleep 0.1
  done
  ready=$(grep '^ready' "$WORK/idle.out" || true)
  if [ -n "$ready" ] && [ "$(figure failed "$ready")" = 0 ]; then
    sleep 2
    # shellcheck disable=SC2046
    after=$(memory_of $(descendants "$root"))
    set -- $before $after
    per=$(awk -v a="$5" -v b="$1" -v n="$sessions" 'BEGIN { printf "%.1f", (a - b) / n }')
    add "idle@$sessions" "$server" "$per"
    add "idle_pss@$sessions" "$server" "$(awk -v a="$6" -v b="$2" -v n="$sessions" 'BEGIN { printf "%.1f", (a - b) / n }')"
    add "idle_total@$sessions" "$server" "$(($5 / 1024))"
    add "idle_threads@$sessions" "$server" "$7"
    add "idle_procs@$sessions" "$server" "$8"
    add "idle_login@$sessions" "$server" "$(figure login_seconds "$ready")"
    note "idle $sessions ${LABEL[$server]}: $per KiB RSS per session; $8 processes, $7 threads, RSS $5 KiB (before: $1 KiB), PSS $6 KiB (before: $2 KiB), all logged in after $(figure login_seconds "$ready") s"
  else
    error "idle $sessions sessions, ${LABEL[$server]}: $(tail -n 1 "$WORK/last.err") $(grep '^ready' "$WORK/idle.out" || true)"
    note "idle $sessions ${LABEL[$server]}: failed: $(tail -n 1 "$WORK/last.err")"
  fi
  stop_pid "$LOAD_PID"
  LOAD_PID=""
  dropped=$(figure dropped "$(grep '^released' "$WORK/idle.out" || true)")
  [ -z "$dropped" ] || [ "$dropped" = 0 ] || note "idle ${LABEL[$server]}: the server closed $dropped sessions while they were held"
  wait_sessions_gone "$server"
}

idle_steps=""
wanted idle && idle_steps=$IDLE_STEPS
wanted scale && idle_steps="$idle_steps $SCALE_SESSIONS"
if [ -n "${idle_steps// /}" ]; then
  say "Idle memory: $idle_steps logged-in idle sessions (logins $LOGINS_IN_FLIGHT at a time)"
  for server in "${SERVERS[@]}"; do
    for sessions in $idle_steps; do idle_step "$server" "$sessions"; done
  done
  if [ "$OURS" = 1 ]; then
    stop_server ours
    start_server ours || error "our server did not start again after the idle test"
  fi
fi

# FTPS: explicit TLS (AUTH TLS, PBSZ 0, PROT P) on the control and every data connection.
declare -A TLS_SEEN=()  # server -> the protocol and cipher its FTPS downloads ran with
tls_servers() {  # tls_servers ROUND: in_turn, without the servers that offer no TLS
  local server
  for server in $(in_turn "$1"); do [ -n "${TLS_WHY[$server]:-}" ] || echo "$server"; done
}
if wanted tlsretr; then
  say "FTPS RETR ${FILE_MIB} MiB binary under PROT P ($ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    for server in $(tls_servers "$round"); do
      measure_transfer tlsretr "FTPS RETR" "$server" retr --tls \
        --file "$(path_for "$server" big.bin)"
      [ -z "$LAST_LINE" ] || TLS_SEEN[$server]=$(figure tls "$LAST_LINE")
    done
  done
fi

if wanted tlsstor; then
  say "FTPS STOR ${FILE_MIB} MiB under PROT P ($ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    for server in $(tls_servers "$round"); do
      measure_transfer tlsstor "FTPS STOR" "$server" stor --tls --bytes "$((FILE_MIB << 20))" \
        --delete --file "$(path_for "$server" upload/stored.bin)"
    done
  done
fi

if wanted tlschurn; then
  say "FTPS session churn: $CHURN_ROW_CLIENTS clients, ${STEP_SECONDS} s ($LOAD_ROUNDS rounds)"
  for round in $(seq "$LOAD_ROUNDS"); do
    for server in $(tls_servers "$round"); do
      ensure_server "$server" "FTPS churn" || continue
      CURRENT="FTPS churn ${LABEL[$server]}"
      ticks=$(cpu_ticks "$server")
      line=$(measure_line ftp_load "$server" churn --tls --clients "$CHURN_ROW_CLIENTS" --seconds "$STEP_SECONDS")
      wait_sessions_gone "$server"
      record tlschurn "$server" "$(figure sessions_s "$line")"
      [ -z "$line" ] || add_cpu tlschurn_cpu "$server" "$ticks" "$(figure sessions "$line")" 1
    done
  done
fi

if [ "$OURS" = 1 ] && wanted ascii; then
  say "ASCII download of ${TEXT_MIB} MiB text, ours ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    ensure_server ours "the ASCII download" || break
    CURRENT="ASCII download"
    record ascii ours "$(measure mib_s ftp_load ours ascii --file "$(path_for ours text.txt)")"
  done
fi

if [ "$OURS" = 1 ] && wanted rates; then
  say "Throttling accuracy, ours: ${RATE_SECONDS} s after ${RATE_WARMUP} s ($RATE_ROUNDS rounds)"
  for limit in 100 1000 10000; do
    for _ in $(seq "$RATE_ROUNDS"); do
      ensure_server ours "the throttling tests" || break
      CURRENT="account limit $limit"
      rate=$(USER_OVERRIDE=$BENCH_USER$limit measure kib_s ftp_load ours rate --parallel 1 \
        --seconds "$RATE_SECONDS" --warmup "$RATE_WARMUP" --file "$(path_for ours big.bin)")
      record "rate$limit" ours "$(ratio3 "$rate" "$limit")"
      note "  measured $rate KB/s against $limit KB/s"
    done
  done
  stop_server ours
  if admin setting set MaxDown 2000; then :; else write_settings 2000; fi
  if start_server ours; then
    for _ in $(seq "$RATE_ROUNDS"); do
      CURRENT="MaxDown 2000, 4 downloads"
      line=$(measure_line ftp_load ours rate --parallel 4 --seconds "$RATE_SECONDS" \
        --warmup "$RATE_WARMUP" --file "$(path_for ours big.bin)")
      rate=$(figure kib_s "$line")
      record maxdown ours "$(ratio3 "$rate" 2000)"
      note "  measured $rate KB/s in all (each: $(figure each_kib_s "$line")) against 2000 KB/s"
    done
  else
    error "our server did not start again with MaxDown = 2000"
  fi
fi

# MaxDown = 2000 shared by four downloads that start one after another: each should get
# the fair share (500 KB/s), whoever came first.
FAIR_LIMIT=2000
FAIR_STAGGER=1
if [ "$OURS" = 1 ] && wanted fairshare; then
  say "Fair shares, ours: MaxDown $FAIR_LIMIT, 4 downloads started $FAIR_STAGGER s apart, ${RATE_SECONDS} s after ${RATE_WARMUP} s ($RATE_ROUNDS rounds)"
  stop_server ours
  if admin setting set MaxDown "$FAIR_LIMIT"; then :; else write_settings "$FAIR_LIMIT"; fi
  if start_server ours; then
    for _ in $(seq "$RATE_ROUNDS"); do
      ensure_server ours "the fair-share test" || break
      CURRENT="fair shares of MaxDown $FAIR_LIMIT"
      line=$(measure_line ftp_load ours rate --parallel 4 --stagger "$FAIR_STAGGER" \
        --seconds "$RATE_SECONDS" --warmup "$RATE_WARMUP" --file "$(path_for ours big.bin)")
      sum=$(figure kib_s "$line") each=$(figure each_kib_s "$line")
      [ -n "$each" ] || { record fairshare_spread ours ""; continue; }
      # The largest distance of one transfer from the fair share, as a part of that share.
      spread=$(awk -v each="$each" -v fair="$((FAIR_LIMIT / 4))" 'BEGIN {
        n = split(each, e, ","); worst = 0
        for (i = 1; i <= n; i++) { d = (e[i] - fair) / fair; if (d < 0) d = -d; if (d > worst) worst = d }
        printf "%.3f", worst }')
      record fairshare_spread ours "$spread"
      record fairshare_sum ours "$(ratio3 "$sum" "$FAIR_LIMIT")"
      note "  each: $each KB/s (fair share $((FAIR_LIMIT / 4))), sum $sum KB/s against $FAIR_LIMIT KB/s"
    done
  else
    error "our server did not start again with MaxDown = $FAIR_LIMIT"
  fi
fi

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
RUN_MINUTES=$((($(date +%s) - STARTED_AT + 59) / 60))

# ---------------------------------------------------------------- report

# shellcheck disable=SC2086  # the rounds are separate words
med() { median "${3:-1}" ${VALUES["$1|$2"]:-}; }  # med ROW SERVER [DECIMALS]
spread() {  # spread ROW SERVER: "min–max" of the rounds, "" with fewer than two
  # shellcheck disable=SC2086
  set -- ${VALUES["$1|$2"]:-}
  [ $# -ge 2 ] || return 0
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s–%s", lo, hi }'
}
cell() {  # cell ROW SERVER: "median (min–max)", or why there is none
  local m
  m=$(med "$1" "$2" "${DEC:-1}")
  if [ -n "$m" ]; then
    local s
    s=$(spread "$1" "$2")
    echo "$m${s:+ ($s)}"
  elif [ -n "${WHY[$2]:-}" ]; then
    echo "not measured"
  elif [[ "$1" == tls* ]] && [ -n "${TLS_WHY[$2]:-}" ]; then
    echo "${TLS_WHY[$2]}"
  elif [ "${ROW_RAN:-1}" = 0 ]; then
    echo "not run"
  else
    echo "failed"
  fi
}
# best_peer ROW DIRECTION: the peer with the best median (DIRECTION high or low)
best_peer() {
  local best="" value="" peer m
  for peer in vsftpd pureftpd proftpd; do
    m=$(med "$1" "$peer" 3)
    [ -n "$m" ] || continue
    if [ -z "$value" ] || awk -v a="$m" -v b="$value" -v d="$2" 'BEGIN { exit !(d == "high" ? a > b : a < b) }'; then
      best=$peer value=$m
    fi
  done
  echo "$best"
}
# score ROW SERVER DIRECTION BEST: how the server stands to the best peer, 1.0 = equal and
# above 1.0 better (for "low" rows the best peer's figure divided by the server's)
score() {
  local a b
  a=$(med "$1" "$2" 3) b=$(med "$1" "$4" 3)
  [ -n "$a" ] && [ -n "$b" ] || return 0
  if [ "$3" = high ]; then ratio "$a" "$b"; else ratio "$b" "$a"; fi
}
# noise ROW BEST: whether our rounds and the best peer's overlap
noise() {
  # shellcheck disable=SC2086
  local ours=(${VALUES["$1|ours"]:-}) peer=(${VALUES["$1|$2"]:-})
  if [ ${#ours[@]} -lt 2 ] || [ ${#peer[@]} -lt 2 ]; then echo "one round"; return; fi
  printf '%s\n' "${ours[@]}" | sort -g >"$WORK/a" && printf '%s\n' "${peer[@]}" | sort -g >"$WORK/b"
  awk -v alo="$(head -1 "$WORK/a")" -v ahi="$(tail -1 "$WORK/a")" -v blo="$(head -1 "$WORK/b")" -v bhi="$(tail -1 "$WORK/b")" \
    'BEGIN { print (alo <= bhi && blo <= ahi) ? "**inside the noise** (ranges overlap)" : "outside the noise" }'
}

ROWS=()
CHART_ROWS=()
NOISY=()
# row KEY LABEL DIRECTION GOAL [RAN]: one table row for the figure KEY
row() {
  local key=$1 label=$2 direction=$3 goal=$4 best cells="" server s verdict
  ROW_RAN=${5:-1}
  best=$(best_peer "$key" "$direction")
  for server in "${ALL_SERVERS[@]}"; do cells="$cells | $(cell "$key" "$server")"; done
  s="" verdict=""
  if [ -n "$best" ]; then
    s=$(score "$key" ours "$direction" "$best")
    [ -z "$s" ] || verdict=$(noise "$key" "$best")
  fi
  local met=""
  if [ -n "$s" ]; then
    case $goal in
      "≥ "*"×"*)  # "≥ N×": our score against the best peer
        met=$(awk -v s="$s" -v g="$(sed 's/^≥ \([0-9.]*\)×.*/\1/' <<<"$goal")" 'BEGIN { print (s >= g) ? "met" : "**missed**" }') ;;
      "≤ 64 KiB"*)
        met=$(awk -v s="$s" -v m="$(med "$key" ours 3)" 'BEGIN { print (s >= 1 && m <= 64) ? "met" : "**missed**" }') ;;
    esac
  fi
  [ "$goal" = "≤ 2× its median" ] && [ -n "$(med parallel_median ours 3)" ] &&
    met=$(awk -v a="$(med parallel_slowest ours 3)" -v b="$(med parallel_median ours 3)" 'BEGIN { print (a <= 2 * b) ? "met (ours)" : "**missed** (ours)" }')
  [ -z "$met" ] || goal="$goal: $met"
  [[ "$verdict" != *inside* ]] || NOISY+=("$label")
  ROWS+=("| $label$cells | ${best:+${LABEL[$best]}} | ${s:-–} | $goal | ${verdict:-–} |")
  if [ -n "$best" ] && [ -n "${CHART_LABEL:-}" ]; then
    local line="\"$CHART_LABEL\""
    for server in "${ALL_SERVERS[@]}"; do line="$line $(score "$key" "$server" "$direction" "$best" || true)"; done
    CHART_ROWS+=("$(awk '{ for (i = 2; i <= 5; i++) if ($i == "") $i = "?"; print }' <<<"$line")")
  fi
}
ran() { if wanted "$1"; then echo 1; else echo 0; fi; }
has() { [ -n "${VALUES["$1|ours"]:-}${VALUES["$1|vsftpd"]:-}${VALUES["$1|pureftpd"]:-}${VALUES["$1|proftpd"]:-}" ]; }

limit=$(med sendfile limit)
CHART_LABEL="RETR" row retr "RETR ${FILE_MIB} MiB, MiB/s" high "≥ 1.0×" "$(ran retr)"
for server in "${ALL_SERVERS[@]}"; do
  add_share=$(ratio "$(med retr "$server")" "$limit")
  [ -z "$add_share" ] || VALUES["share|$server"]=" $add_share"
done
ROWS+=("| RETR ÷ sendfile limit (${limit:-?} MiB/s$( s=$(spread sendfile limit); echo "${s:+, $s}")) | $(med share ours 2) | $(med share vsftpd 2) | $(med share pureftpd 2) | $(med share proftpd 2) | | | ≥ 0.90 | (context) |")
row retr_cpu "… server CPU per GiB sent, ms" low "(context)" "$(ran retr)"
CHART_LABEL="STOR" row stor "STOR ${FILE_MIB} MiB, MiB/s" high "≥ 1.0×" "$(ran stor)"
row stor_cpu "… server CPU per GiB stored, ms" low "(context)" "$(ran stor)"
CHART_LABEL="churn 100" row "churn@$CHURN_ROW_CLIENTS" "Session churn, $CHURN_ROW_CLIENTS clients, sessions/s" high "≥ 3.0×" "$(ran churn)"
row "churn_cpu@$CHURN_ROW_CLIENTS" "… server CPU per session, ms" low "(context)" "$(ran churn)"
row coldchurn "Cold session churn, $CHURN_ROW_CLIENTS clients, sessions/s (every login verifies its hash)" high "(context)" "$(ran coldchurn)"
row coldchurn_cpu "… server CPU per session, ms" low "(context)" "$(ran coldchurn)"
DEC=2 row hash_cold "One cold password verification, ms (Vemo: yescrypt cost 5; peers: SHA-512 crypt)" low "(context)" "$(ran hashcost)"
CHART_LABEL="NOOP 1" row noop "NOOP round trips, one session, per s" high "≥ 1.0×" "$(ran noop)"
DEC=2 row noop_cpu "… server CPU per round trip, µs" low "(context)" "$(ran noop)"
CHART_LABEL="NOOP 100" row noop100 "NOOP round trips, $NOOP_SESSIONS sessions at once, per s (sum)" high "≥ 1.0×" "$(ran noop)"
first_idle=$(awk '{ print $NF }' <<<"$IDLE_STEPS")
CHART_LABEL="idle $first_idle" row "idle@$first_idle" "Idle memory, RSS KiB per session ($first_idle sessions)" low "≥ 1.0× (less)" "$(ran idle)"
SCALE_ROWS=()
ROWS_MAIN=("${ROWS[@]}")
ROWS=()
CHART_LABEL="idle $SCALE_SESSIONS" row "idle@$SCALE_SESSIONS" "Idle memory, RSS KiB per session" low "≤ 64 KiB, ≥ 1.0× (less)" "$(ran scale)"
row "idle_pss@$SCALE_SESSIONS" "Idle memory, PSS KiB per session (shared pages divided)" low "(context)" "$(ran scale)"
row "idle_total@$SCALE_SESSIONS" "Idle memory, total RSS MiB" low "(context)" "$(ran scale)"
row "idle_threads@$SCALE_SESSIONS" "Threads in all (processes: below)" low "(context)" "$(ran scale)"
row "idle_procs@$SCALE_SESSIONS" "Processes in all" low "(context)" "$(ran scale)"
DEC=2 CHART_LABEL="accept $SCALE_SESSIONS" row "idle_login@$SCALE_SESSIONS" "Time to log all in, s ($LOGINS_IN_FLIGHT at a time)" low "≥ 1.0× (less)" "$(ran scale)"
CHART_LABEL="$PARALLEL_CLIENTS RETR" row parallel "$PARALLEL_CLIENTS downloads of ${PARALLEL_MIB} MiB at once, MiB/s (sum)" high "≥ 1.0×" "$(ran parallel)"
DEC=3 row parallel_slowest "… slowest client, s" low "≤ 2× its median" "$(ran parallel)"
DEC=3 row parallel_median "… median client, s" low "(context)" "$(ran parallel)"
CHART_LABEL="churn 1000" row "churn@$CHURN_SCALE_CLIENTS" "Session churn, $CHURN_SCALE_CLIENTS clients, sessions/s" high "≥ 3.0×" "$(ran scale)"
SCALE_ROWS=("${ROWS[@]}")
ROWS=()
CHART_LABEL="FTPS RETR" row tlsretr "FTPS RETR ${FILE_MIB} MiB under PROT P, MiB/s" high "≥ 1.0×" "$(ran tlsretr)"
row tlsretr_cpu "… server CPU per GiB sent, ms" low "(context)" "$(ran tlsretr)"
CHART_LABEL="FTPS STOR" row tlsstor "FTPS STOR ${FILE_MIB} MiB under PROT P, MiB/s" high "≥ 1.0×" "$(ran tlsstor)"
row tlsstor_cpu "… server CPU per GiB stored, ms" low "(context)" "$(ran tlsstor)"
CHART_LABEL="FTPS churn" row tlschurn "FTPS session churn, $CHURN_ROW_CLIENTS clients, TLS logins/s" high "≥ 1.0×" "$(ran tlschurn)"
row tlschurn_cpu "… server CPU per session, ms" low "(context)" "$(ran tlschurn)"
TLS_ROWS=("${ROWS[@]}")
ROWS=("${ROWS_MAIN[@]}")

# Kernel TLS: whether this kernel has the "tls" upper-layer protocol (setting TCP_ULP "tls"
# on an unconnected socket fails with ENOENT without it, ENOTCONN with it), and which way
# our server sent its FTPS downloads (it logs that once per run).
KTLS_KERNEL=$(python3 -c 'import errno, socket
s = socket.socket()
try:
    s.setsockopt(socket.IPPROTO_TCP, 31, b"tls")
except OSError as e:
    print("no (TCP_ULP tls: ENOENT)" if e.errno == errno.ENOENT else "yes")
else:
    print("yes")' 2>/dev/null || echo "unknown")
KTLS_PATH=$(sed -n 's/^# Downloads under TLS are \(.*\) \[.*/\1/p' "$INSTALL/VemoFTP.log" 2>/dev/null |
  sort -u | paste -sd ';' - || true)
starved=""
for server in "${ALL_SERVERS[@]}"; do
  s=$(med parallel_slowest "$server" 3) m=$(med parallel_median "$server" 3)
  [ -n "$s" ] && [ -n "$m" ] && starved="$starved ${LABEL[$server]} $(ratio "$s" "$m")×;"
done

OURS_ONLY=()
ours_only() {  # ours_only KEY LABEL GOAL DECIMALS
  local m s
  m=$(med "$1" ours "$4") s=$(spread "$1" ours)
  if [ -z "$m" ]; then m=$([ "$OURS" = 1 ] && { wanted "${5:-x}" && echo failed || echo "not run"; } || echo "not measured"); fi
  OURS_ONLY+=("| $2 | $m${s:+ ($s)} | $3 |")
}
for limit_kb in 100 1000 10000; do ours_only "rate$limit_kb" "Account limit $limit_kb KB/s: measured / limit" "0.95 – 1.05" 3 rates; done
ours_only maxdown "MaxDown 2000 KB/s, 4 downloads: measured sum / limit" "0.95 – 1.05" 3 rates
ours_only fairshare_spread "MaxDown 2000 KB/s, 4 downloads started 1 s apart: largest distance of one from the fair share, part of it" "≤ 0.10" 3 fairshare
ours_only fairshare_sum "MaxDown 2000 KB/s, 4 downloads started 1 s apart: measured sum / limit" "0.95 – 1.05" 3 fairshare
ours_only ascii "ASCII download ${TEXT_MIB} MiB text, MiB/s" "≥ 300" 1 ascii
ours_only hash_warm "A warm login in the account list (login cache), µs" "(context)" 2 hashcost

# growth_table PREFIX TITLE STEPS: a table of one figure over load steps
growth_table() {
  local prefix=$1 steps step server
  # shellcheck disable=SC2086
  steps=$(printf '%s\n' $3 | sort -nu)
  echo "| $2 | Vemo | vsftpd | pure-ftpd | ProFTPD |"
  echo "|---|---|---|---|---|"
  for step in $steps; do
    has "$prefix@$step" || continue
    printf '| %s' "$step"
    for server in "${ALL_SERVERS[@]}"; do printf ' | %s' "$(ROW_RAN=1 DEC=${DEC:-1} cell "$prefix@$step" "$server")"; done
    echo " |"
  done
}

HEADER="| Figure: median (min–max of the rounds) | Vemo | vsftpd | pure-ftpd | ProFTPD | Best peer | Vemo ÷ best peer | Goal | Noise |
|---|---|---|---|---|---|---|---|---|"
say "Results"
printf '%s\n' "$HEADER" "${ROWS[@]}" "${SCALE_ROWS[@]}" "${TLS_ROWS[@]}" >&2

# ---------------------------------------------------------------- chart

draw_chart() {
  local dir=$WORK/chart
  mkdir -p "$dir"
  printf '%s\n' "${CHART_ROWS[@]}" >"$dir/ratios.dat"
  for prefix in retr churn idle; do
    {
      steps=$GROWTH_STEPS
      [ "$prefix" = churn ] && steps="$GROWTH_STEPS $CHURN_ROW_CLIENTS $CHURN_SCALE_CLIENTS"
      [ "$prefix" = idle ] && steps="$IDLE_STEPS $SCALE_SESSIONS"
      steps=$(printf '%s\n' $steps | sort -nu)
      for step in $steps; do
        printf '%s' "$step"
        for server in "${ALL_SERVERS[@]}"; do
          v=$(med "$prefix@$step" "$server")
          printf ' %s' "${v:-?}"
        done
        echo
      done
    } >"$dir/$prefix.dat"
  done
  cat >"$dir/chart.gp" <<EOF
set terminal pngcairo size 1400,1000 font "DejaVu Sans,10"
set output "$CHART"
set datafile missing "?"
set multiplot layout 2,2 title "Vemo FTP Server against vsftpd, pure-ftpd and ProFTPD — $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo "?")"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
set grid ytics
set ylabel "figure ÷ best peer's figure (above 1 = better; memory and time inverted)"
set title "Every row: each server against the best peer of that row (log scale)"
set logscale y
set yrange [0.01:*]
set xtics rotate by -30
plot "$dir/ratios.dat" using 2:xtic(1) title "Vemo" lc rgb "#d62728", \
     "" using 3 title "vsftpd" lc rgb "#1f77b4", \
     "" using 4 title "pure-ftpd" lc rgb "#2ca02c", \
     "" using 5 title "ProFTPD" lc rgb "#9467bd", \
     1 notitle lc rgb "black" dt 2
unset logscale y
set yrange [*:*]
set xtics norotate
set style data linespoints
set logscale x
set xlabel "clients at once"
set title "Growth: RETR of ${PARALLEL_MIB} MiB, repeated for ${STEP_SECONDS} s"
set ylabel "MiB/s, summed over the clients"
plot for [i=2:5] "$dir/retr.dat" using 1:i title word("Vemo vsftpd pure-ftpd ProFTPD", i-1) lc rgb word("#d62728 #1f77b4 #2ca02c #9467bd", i-1) lw 2 pt 7
set title "Growth: session churn (connect, log in, PWD, QUIT)"
set ylabel "sessions/s (log scale)"
set logscale y
plot for [i=2:5] "$dir/churn.dat" using 1:i title word("Vemo vsftpd pure-ftpd ProFTPD", i-1) lc rgb word("#d62728 #1f77b4 #2ca02c #9467bd", i-1) lw 2 pt 7
set title "Growth: idle logged-in sessions, RSS per session"
set xlabel "sessions held"
set ylabel "KiB per session (log scale)"
plot for [i=2:5] "$dir/idle.dat" using 1:i title word("Vemo vsftpd pure-ftpd ProFTPD", i-1) lc rgb word("#d62728 #1f77b4 #2ca02c #9467bd", i-1) lw 2 pt 7
unset multiplot
EOF
  gnuplot "$dir/chart.gp" 2>"$dir/gnuplot.err" || { error "gnuplot: $(tail -n 1 "$dir/gnuplot.err")"; return 1; }
}
CHART_NOTE=""
draw_chart || CHART_NOTE="The chart could not be drawn (see the failed measurements)."

# ---------------------------------------------------------------- RESULTS.md

versions() {
  printf 'vsftpd %s, pure-ftpd %s, ProFTPD %s (Debian packages)' \
    "$(dpkg-query -W -f='${Version}' vsftpd 2>/dev/null)" \
    "$(dpkg-deb -f "$BENCH_BUILD"/peers/debs/pure-ftpd_*.deb Version 2>/dev/null || echo ?)" \
    "$(dpkg-deb -f "$BENCH_BUILD"/peers/debs/proftpd-core_*.deb Version 2>/dev/null || echo ?)"
}
busy_note() {
  awk -v b="${LOAD_BEFORE%% *}" -v a="${LOAD_AFTER%% *}" -v n="$(nproc)" 'BEGIN {
    if (b >= 1.0) printf "**The machine was busy when this run started (1-minute load %s on %d cores): other work shared the cores, and every figure is noisier and lower than on a quiet machine.**", b, n
  }'
}
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` ($([ "$QUICK" = 1 ] && echo "quick mode, QUICK=1" || echo "full run"))"
  echo "on $(date -u '+%Y-%m-%d %H:%M UTC') in $RUN_MINUTES minutes; commit ${COMMIT:-$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo "?")}."
  echo "Every figure is the median of the rounds of this one run, with the lowest and highest round"
  echo "in brackets; see README.md for what each means. Chart: [results-chart.png]($(basename "$CHART"))."
  echo
  echo "Machine: \`nproc\` = $(nproc); $(uname -sr); $(versions)."
  echo "Load (1, 5, 15 minutes) before the run: $LOAD_BEFORE; after it: $LOAD_AFTER."
  busy_note
  echo
  echo "Limits raised for the run: $ULIMIT_NOTE; kernel: fs.file-max $(cat /proc/sys/fs/file-max),"
  echo "somaxconn $(cat /proc/sys/net/core/somaxconn), pid_max $(cat /proc/sys/kernel/pid_max), threads-max $(cat /proc/sys/kernel/threads-max) (unchanged)."
  echo
  echo '```'
  free -h
  echo '```'
  echo
  echo "Settings: files ${FILE_MIB} MiB, ${PARALLEL_MIB} MiB and ${TEXT_MIB} MiB text; RETR and STOR $ROUNDS rounds;"
  echo "NOOP, churn, parallel downloads and growth $LOAD_ROUNDS rounds (NOOP ${LOAD_SECONDS} s, churn and growth steps ${STEP_SECONDS} s);"
  echo "idle memory one round per step; rates over ${RATE_SECONDS} s after ${RATE_WARMUP} s, $RATE_ROUNDS rounds."
  echo "Rounds start with a different server each time. The same client (\`ftp-load\`), files, user name and"
  echo "password (one SHA-512 crypt hash for every peer) for every server."
  echo
  echo "\"Vemo ÷ best peer\" is our figure divided by the best peer's (for memory and times: the best peer's"
  echo "divided by ours), so above 1.0 means ahead. \"Noise\": a row is **inside the noise** when our rounds and"
  echo "the best peer's rounds overlap, so the order of the two is not settled by this run."
  echo
  echo "## Single transfers and commands"
  echo
  echo "$HEADER"
  printf '%s\n' "${ROWS[@]}"
  echo
  echo "## Scale"
  echo
  echo "$HEADER"
  printf '%s\n' "${SCALE_ROWS[@]}"
  echo
  echo "Idle rows: $SCALE_SESSIONS sessions held at once, per session = (RSS with the sessions − RSS before) ÷ sessions,"
  echo "summed over the server and every process below it. Slowest ÷ median client of the parallel downloads:${starved:- –}"
  echo
  if [ ${#NOISY[@]} -gt 0 ]; then
    echo "Rows inside the noise (our rounds and the best peer's overlap):"
    printf -- '- %s\n' "${NOISY[@]}"
  else
    echo "No row is inside the noise: in every row with two or more rounds, our range and the best peer's do not overlap."
  fi
  echo
  echo "## Growth"
  echo
  growth_table retr "RETR clients: MiB/s (sum)" "$GROWTH_STEPS"
  echo
  growth_table churn "Churn clients: sessions/s" "$GROWTH_STEPS $CHURN_ROW_CLIENTS $CHURN_SCALE_CLIENTS"
  echo
  growth_table idle "Idle sessions: RSS KiB per session" "$IDLE_STEPS $SCALE_SESSIONS"
  echo
  DEC=2 growth_table idle_login "Idle sessions: seconds to log all in" "$IDLE_STEPS $SCALE_SESSIONS"
  echo
  echo "## Ours only"
  echo
  echo "| Figure | Vemo | Goal |"
  echo "|---|---|---|"
  printf '%s\n' "${OURS_ONLY[@]}"
  echo
  echo "## FTPS"
  echo
  echo "$HEADER"
  printf '%s\n' "${TLS_ROWS[@]}"
  echo
  echo "TLS:"
  echo
  echo "- Kernel TLS offered by this kernel: $KTLS_KERNEL"
  seen=""
  for server in "${ALL_SERVERS[@]}"; do
    [ -z "${TLS_SEEN[$server]:-}" ] || seen="$seen${seen:+, }${LABEL[$server]} ${TLS_SEEN[$server]}"
  done
  echo "- Negotiated by the FTPS downloads (protocol/cipher): ${seen:-none recorded}"
  echo "- Our send path for FTPS downloads (from our log): ${KTLS_PATH:-not recorded}"
  echo "- One P-256 certificate for every server; the client resumes the control connection's"
  echo "  TLS session on every data connection (vsftpd and ProFTPD demand it). Each peer's TLS"
  echo "  settings are in \`bench/peers/\`."
  for server in "${ALL_SERVERS[@]}"; do
    [ -z "${TLS_WHY[$server]:-}" ] || [ -n "${WHY[$server]:-}" ] || echo "- ${LABEL[$server]}: ${TLS_WHY[$server]}"
  done
  echo
  for server in "${ALL_SERVERS[@]}"; do
    [ -z "${WHY[$server]:-}" ] || echo "${LABEL[$server]} was not measured: ${WHY[$server]}."
  done
  [ -z "$CHART_NOTE" ] || echo "$CHART_NOTE"
  if [ -f "${NOTES:-/nonexistent}" ]; then
    echo
    cat "$NOTES"
  fi
  echo
  echo "## Every round"
  echo
  for key in $(printf '%s\n' "${!VALUES[@]}" | sort); do
    echo "- $key:${VALUES[$key]}"
  done
  if [ -s "$WORK/errors" ]; then
    echo
    echo "## Failed measurements"
    echo
    sed 's/^/- /' "$WORK/errors"
  fi
} >"$RESULTS"
say "Written: $RESULTS and $CHART"
