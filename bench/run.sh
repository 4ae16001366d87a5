#!/usr/bin/env bash
# Benchmarks Vemo FTP Server against vsftpd on loopback, in one run: installs what is
# missing, builds the server (release) and the load tools, starts both servers with the same
# user and files, measures, prints medians and ratios, and writes bench/RESULTS.md.
#
#   bash bench/run.sh            full run (1 GiB files, 5 rounds, 10 s loads; about 10 minutes)
#   QUICK=1 bash bench/run.sh    quick try-out (small files, fewer rounds, short loads)
#
# Other knobs (environment): ROUNDS, VEMO_PORT (2121), VSFTPD_PORT (2221), SKIP_OURS=1 or
# SKIP_VSFTPD=1 (measure one server only), RESULTS (file to write; default bench/RESULTS.md),
# ONLY (the measurements to run, of: retr stor churn noop idle ascii rates tlsretr tlsstor
# tlschurn; default all).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$ROOT/build-bench}
STAGE=$ROOT/build-release/stage
RESULTS=${RESULTS:-$ROOT/bench/RESULTS.md}
VEMO_PORT=${VEMO_PORT:-2121}
VSFTPD_PORT=${VSFTPD_PORT:-2221}
BENCH_USER=vemobench
QUICK=${QUICK:-0}

if [ "$QUICK" = 1 ]; then
  FILE_MIB=128 TEXT_MIB=32 ROUNDS=${ROUNDS:-2} LOAD_SECONDS=3 IDLE_SESSIONS=200
  RATE_SECONDS=3 RATE_WARMUP=1 RATE_ROUNDS=1
else
  FILE_MIB=1024 TEXT_MIB=256 ROUNDS=${ROUNDS:-5} LOAD_SECONDS=10 IDLE_SESSIONS=1000
  RATE_SECONDS=10 RATE_WARMUP=2 RATE_ROUNDS=3
fi
CHURN_CLIENTS=100
ONLY=${ONLY:-retr stor churn noop idle ascii rates tlsretr tlsstor tlschurn}
wanted() { [[ " $ONLY " == *" $1 "* ]]; }  # wanted NAME: the measurement NAME is to run
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

say() { printf '\n== %s\n' "$*" >&2; }
note() { printf '   %s\n' "$*" >&2; }

# ---------------------------------------------------------------- clean-up

WORK=""
VSFTPD_PID=""
HOST_PID=""
IDLE_PID=""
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

stop_vsftpd() {
  [ -n "$VSFTPD_PID" ] || return 0
  local tree
  tree=$(descendants "$VSFTPD_PID" | tr '\n' ' ')
  stop_pid "$VSFTPD_PID"
  for pid in $tree; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  VSFTPD_PID=""
}

cleanup() {
  stop_pid "$IDLE_PID"
  stop_pid "$HOST_PID"
  stop_vsftpd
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

# measure KEY COMMAND...: runs one ftp-load/sendfile-limit measurement and prints the figure
# KEY of its result line; on failure prints nothing and keeps the error for the report.
error() { echo "$*" >>"$WORK/errors"; }
measure() {
  local key=$1 out
  shift
  if out=$("$@" 2>"$WORK/last.err"); then
    printf '%s\n' "$out" >"$WORK/last.out"
    figure "$key" "$out"
  else
    error "$* (user ${USER_OVERRIDE:-$BENCH_USER}): $(tail -n 1 "$WORK/last.err")"
    note "failed: $(tail -n 1 "$WORK/last.err")"
  fi
}

ftp_load() {  # ftp_load SERVER MODE ARGS...: SERVER is ours or vsftpd
  local port=$VEMO_PORT
  [ "$1" = vsftpd ] && port=$VSFTPD_PORT
  # exec: started with "&", the process behind $! must be ftp-load itself, not a subshell
  # that would leave it running when stopped.
  exec "$BENCH_BUILD/ftp-load" "$2" --port "$port" --user "${USER_OVERRIDE:-$BENCH_USER}" \
    --pass "$PASSWORD" "${@:3}"
}

# Paths as each server shows them: vsftpd starts in the data folder itself; our server shows
# the account's folder under its last path component.
path_for() { if [ "$1" = vsftpd ]; then echo "$2"; else echo "files/$2"; fi; }

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
sum_over() {  # sum_over FUNCTION PIDS...
  local f=$1 total=0
  shift
  for pid in "$@"; do total=$((total + $($f "$pid"))); done
  echo "$total"
}

# ---------------------------------------------------------------- set-up

say "Packages and builds"
bash "$ROOT/scripts/ensure-packages.sh" g++ cmake ninja-build vsftpd procps iproute2 passwd \
  libssl-dev openssl
cmake -S "$ROOT/bench" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BENCH_BUILD" -j "$(nproc)" >/dev/null

OURS=1
OURS_WHY=""
WORK_LOG=$BENCH_BUILD/server-build.log
if [ "${SKIP_OURS:-0}" = 1 ]; then
  OURS=0 OURS_WHY="skipped (SKIP_OURS=1)"
elif ! (cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$(nproc)" >"$WORK_LOG" 2>&1); then
  tail -n 20 "$WORK_LOG" >&2
  OURS=0 OURS_WHY="the release build failed"
elif [ ! -x "$STAGE/plugin-host" ] || [ ! -f "$STAGE/Plugins/VemoFTP.so" ] || [ ! -x "$STAGE/vemo-admin" ]; then
  OURS=0 OURS_WHY="build-release/stage lacks plugin-host, Plugins/VemoFTP.so or vemo-admin"
fi
THEIRS=1
[ "${SKIP_VSFTPD:-0}" = 1 ] && THEIRS=0
[ "$OURS" = 1 ] || note "our server: $OURS_WHY"

WORK=$(mktemp -d /tmp/vemo-bench.XXXXXX)
chmod 755 "$WORK"
DATA=$WORK/files
mkdir -p "$DATA/upload"
chmod 755 "$DATA"

say "Test data: ${FILE_MIB} MiB binary file, ${TEXT_MIB} MiB text file"
head -c "$((FILE_MIB << 20))" /dev/urandom >"$DATA/big.bin"
{ yes "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ" || true; } |
  head -c "$((TEXT_MIB << 20))" >"$DATA/text.txt"
chmod 644 "$DATA/big.bin" "$DATA/text.txt"
cat "$DATA/big.bin" "$DATA/text.txt" >/dev/null  # both servers read from the page cache

PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')

# One certificate for both servers, of the kind our server makes for itself (P-256).
TLS_CERT=$WORK/tls.crt TLS_KEY=$WORK/tls.key
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -keyout "$TLS_KEY" -out "$TLS_CERT" 2>/dev/null
chmod 644 "$TLS_CERT"

if [ "$THEIRS" = 1 ]; then
  say "vsftpd on 127.0.0.1:$VSFTPD_PORT"
  port_free "$VSFTPD_PORT" || { echo "port $VSFTPD_PORT is in use" >&2; exit 1; }
  if ! id "$BENCH_USER" >/dev/null 2>&1; then
    "${as_root[@]}" useradd -M -d "$DATA" -s /bin/sh -c "FTP benchmark" "$BENCH_USER"
    CREATED_USER=1
  fi
  # SHA-512 rather than the system default (yescrypt): the slow hash would otherwise be most
  # of what a vsftpd login costs, and this benchmark measures the servers.
  echo "$BENCH_USER:$PASSWORD" | "${as_root[@]}" chpasswd -c SHA512
  "${as_root[@]}" chown "$BENCH_USER" "$DATA/upload"
  "${as_root[@]}" mkdir -p /var/run/vsftpd/empty
  cat >"$WORK/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VSFTPD_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$DATA
chroot_local_user=NO
pasv_enable=YES
seccomp_sandbox=NO
max_clients=5000
max_per_ip=5000
xferlog_enable=YES
xferlog_file=$WORK/vsftpd.xferlog
vsftpd_log_file=$WORK/vsftpd.log
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
ssl_enable=YES
rsa_cert_file=$TLS_CERT
rsa_private_key_file=$TLS_KEY
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=YES
ssl_ciphers=DEFAULT
EOF
  /usr/sbin/vsftpd "$WORK/vsftpd.conf" >"$WORK/vsftpd.out" 2>&1 &
  VSFTPD_PID=$!
  wait_port "$VSFTPD_PORT" || { cat "$WORK/vsftpd.out" >&2; echo "vsftpd did not start" >&2; exit 1; }
fi

INSTALL=$WORK/vemo
admin() { XDG_CONFIG_HOME=$WORK/xdg "$STAGE/vemo-admin" "$@" >>"$WORK/admin.log" 2>&1; }
write_settings() {  # write_settings MAXDOWN
  printf '# TSettings v2\r\n\r\nFirstTime = No\r\nActive = Yes\r\nPort = %s\r\nMaxDown = %s\r\nTlsCertFile = "%s"\r\nTlsKeyFile = "%s"\r\n' \
    "$VEMO_PORT" "$1" "$TLS_CERT" "$TLS_KEY" >"$INSTALL/VemoFTP.ini"
}
start_ours() {
  port_free "$VEMO_PORT" || { echo "port $VEMO_PORT is in use" >&2; return 1; }
  XDG_CONFIG_HOME=$WORK/xdg "$STAGE/plugin-host" --start </dev/null >>"$WORK/host.out" 2>&1 &
  HOST_PID=$!
  wait_port "$VEMO_PORT" || { tail -n 5 "$WORK/host.out" >&2; return 1; }
}
stop_ours() { stop_pid "$HOST_PID"; HOST_PID=""; }
ensure_ours() {  # ensure_ours WHEN: restarts our server if it has exited, and reports how
  [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null && return 0
  local status=0
  [ -n "$HOST_PID" ] && { wait "$HOST_PID" 2>/dev/null || status=$?; }
  error "plugin-host had exited (exit status $status; above 128 means killed by signal status-128) before $1; started again"
  note "plugin-host had exited (status $status) before $1; starting it again"
  start_ours
}

if [ "$OURS" = 1 ]; then
  say "Vemo FTP Server on 127.0.0.1:$VEMO_PORT"
  registry="$WORK/xdg/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server"
  mkdir -p "$registry" "$INSTALL"
  printf '%s' "$INSTALL" >"$registry/Path"
  write_settings 0
  create_accounts() {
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
  if ! create_accounts; then
    OURS=0 OURS_WHY="vemo-admin could not create the accounts (see below)"
    tail -n 5 "$WORK/admin.log" >&2
  else
    start_ours || { OURS=0 OURS_WHY="plugin-host did not start listening"; }
  fi
  [ "$OURS" = 1 ] || note "our server: $OURS_WHY"
fi

SERVERS=()
[ "$OURS" = 1 ] && SERVERS+=(ours)
[ "$THEIRS" = 1 ] && SERVERS+=(vsftpd)
[ ${#SERVERS[@]} -gt 0 ] || { echo "no server to measure" >&2; exit 1; }

# ---------------------------------------------------------------- measurements
# Rounds alternate between the servers so that a slow spell of the machine hits both.

declare -A VALUES  # "row|server" -> space-separated figures of every round
declare -A TLS_SEEN  # server -> the protocol and cipher its FTPS downloads ran with
add() { VALUES["$1|$2"]="${VALUES["$1|$2"]:-} $3"; }
record() {  # record ROW SERVER VALUE (VALUE may be empty: a failed round)
  [ -n "$3" ] && add "$1" "$2" "$3"
  note "$1 $2: ${3:-failed}"
}

if wanted retr; then
  say "RETR ${FILE_MIB} MiB binary, passive ($ROUNDS rounds) and the sendfile limit"
  for _ in $(seq "$ROUNDS"); do
    record sendfile limit "$(measure mib_s "$BENCH_BUILD/sendfile-limit" "$DATA/big.bin")"
    for server in "${SERVERS[@]}"; do
      record retr "$server" "$(measure mib_s ftp_load "$server" retr --file "$(path_for "$server" big.bin)")"
    done
  done
fi

if wanted stor; then
  say "STOR ${FILE_MIB} MiB ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      record stor "$server" "$(measure mib_s ftp_load "$server" stor --bytes "$((FILE_MIB << 20))" \
        --delete --file "$(path_for "$server" upload/stored.bin)")"
    done
  done
fi

if wanted churn; then
  say "Session churn: $CHURN_CLIENTS clients, ${LOAD_SECONDS} s ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      record churn "$server" "$(measure sessions_s ftp_load "$server" churn \
        --clients "$CHURN_CLIENTS" --seconds "$LOAD_SECONDS")"
      sleep 1  # let the last sessions of the round end
    done
  done
fi

if wanted noop; then
  say "NOOP round trips on one session, ${LOAD_SECONDS} s ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      record noop "$server" "$(measure rtt_s ftp_load "$server" noop --seconds "$LOAD_SECONDS")"
    done
  done
fi

if wanted idle; then
  say "Idle memory: $IDLE_SESSIONS logged-in idle sessions"
  for server in "${SERVERS[@]}"; do
    if [ "$server" = ours ]; then
      # A fresh process: the one that ran the loads above keeps their freed thread stacks and
      # heap cached, and new sessions would reuse them without any growth in RSS.
      stop_ours
      start_ours || error "plugin-host did not start again for the idle test"
      root=$HOST_PID
    else
      root=$VSFTPD_PID
    fi
    sleep 2
    # shellcheck disable=SC2046
    rss_before=$(sum_over rss_kib $(descendants "$root"))
    # shellcheck disable=SC2046
    pss_before=$(sum_over pss_kib $(descendants "$root"))
    ftp_load "$server" idle --sessions "$IDLE_SESSIONS" --seconds 600 >"$WORK/idle.out" 2>"$WORK/last.err" &
    IDLE_PID=$!
    for _ in $(seq 1200); do
      grep -q '^ready' "$WORK/idle.out" 2>/dev/null && break
      kill -0 "$IDLE_PID" 2>/dev/null || break
      sleep 0.1
    done
    ready=$(grep '^ready' "$WORK/idle.out" || true)
    if [ -n "$ready" ] && [ "$(figure failed "$ready")" = 0 ]; then
      sleep 2
      pids=$(descendants "$root")
      # shellcheck disable=SC2086
      rss=$(sum_over rss_kib $pids)
      # shellcheck disable=SC2086
      pss=$(sum_over pss_kib $pids)
      procs=$(wc -w <<<"$pids")
      per=$(awk -v a="$rss" -v b="$rss_before" -v n="$IDLE_SESSIONS" 'BEGIN { printf "%.1f", (a - b) / n }')
      per_pss=$(awk -v a="$pss" -v b="$pss_before" -v n="$IDLE_SESSIONS" 'BEGIN { printf "%.1f", (a - b) / n }')
      add idle "$server" "$per"
      add idle_total "$server" "$((rss / 1024))"
      add idle_pss "$server" "$per_pss"
      note "idle $server: $procs processes, RSS $rss KiB (before: $rss_before KiB), PSS $pss KiB (before: $pss_before KiB)"
    else
      error "ftp-load idle ($server): $(tail -n 1 "$WORK/last.err")"
      note "idle $server: failed: $(tail -n 1 "$WORK/last.err")"
    fi
    stop_pid "$IDLE_PID"
    IDLE_PID=""
    dropped=$(figure dropped "$(grep '^released' "$WORK/idle.out" || true)")
    [ -z "$dropped" ] || [ "$dropped" = 0 ] || note "idle $server: the server closed $dropped sessions while they were held"
  done
  sleep 2
fi

if wanted tlsretr; then
  say "FTPS RETR ${FILE_MIB} MiB binary under PROT P ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      : >"$WORK/last.out"
      record tlsretr "$server" "$(measure mib_s ftp_load "$server" retr --tls --file "$(path_for "$server" big.bin)")"
      [ -s "$WORK/last.out" ] && TLS_SEEN[$server]=$(figure tls "$(cat "$WORK/last.out")")
    done
  done
fi

if wanted tlsstor; then
  say "FTPS STOR ${FILE_MIB} MiB under PROT P ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      record tlsstor "$server" "$(measure mib_s ftp_load "$server" stor --tls --bytes "$((FILE_MIB << 20))" \
        --delete --file "$(path_for "$server" upload/stored.bin)")"
    done
  done
fi

if wanted tlschurn; then
  say "FTPS session churn: $CHURN_CLIENTS clients, ${LOAD_SECONDS} s ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
      record tlschurn "$server" "$(measure sessions_s ftp_load "$server" churn --tls \
        --clients "$CHURN_CLIENTS" --seconds "$LOAD_SECONDS")"
      sleep 1
    done
  done
fi

if [ "$OURS" = 1 ] && wanted ascii; then
  say "ASCII download of ${TEXT_MIB} MiB text, ours ($ROUNDS rounds)"
  ensure_ours "the ASCII download" || error "plugin-host did not start again"
  for _ in $(seq "$ROUNDS"); do
    record ascii ours "$(measure mib_s ftp_load ours ascii --file "$(path_for ours text.txt)")"
  done
fi

if [ "$OURS" = 1 ] && wanted rates; then
  say "Throttling accuracy, ours: ${RATE_SECONDS} s after ${RATE_WARMUP} s ($RATE_ROUNDS rounds)"
  ensure_ours "the throttling tests" || error "plugin-host did not start again"
  for limit in 100 1000 10000; do
    for _ in $(seq "$RATE_ROUNDS"); do
      rate=$(USER_OVERRIDE=$BENCH_USER$limit measure kib_s ftp_load ours rate --parallel 1 \
        --seconds "$RATE_SECONDS" --warmup "$RATE_WARMUP" --file "$(path_for ours big.bin)")
      record "rate$limit" ours "$(ratio3 "$rate" "$limit")"
      note "  measured $rate KB/s against $limit KB/s"
    done
  done
  stop_ours
  if admin setting set MaxDown 2000; then :; else write_settings 2000; fi
  if start_ours; then
    for _ in $(seq "$RATE_ROUNDS"); do
      line=$(ftp_load ours rate --parallel 4 --seconds "$RATE_SECONDS" --warmup "$RATE_WARMUP" \
        --file "$(path_for ours big.bin)" 2>"$WORK/last.err") ||
        error "ftp-load rate --parallel 4 (MaxDown 2000): $(tail -n 1 "$WORK/last.err")"
      rate=$(figure kib_s "$line")
      record maxdown ours "$(ratio3 "$rate" 2000)"
      note "  measured $rate KB/s in all (each: $(figure each_kib_s "$line")) against 2000 KB/s"
    done
  else
    error "plugin-host did not start again with MaxDown = 2000"
  fi
fi

# ---------------------------------------------------------------- report

# shellcheck disable=SC2086  # the rounds are separate words
med() { median "${3:-1}" ${VALUES["$1|$2"]:-}; }  # med ROW SERVER [DECIMALS]

ROWS=()
row() {  # row LABEL OURS THEIRS RATIO GOAL
  ROWS+=("| $1 | ${2:-–} | ${3:-–} | ${4:-–} | $5 |")
}
pending() {  # pending NAME: the text of a row without a figure
  if ! wanted "$1"; then echo "not run"; elif [ "$OURS" = 1 ]; then echo "failed"; else echo "pending"; fi
}

retr_ours=$(med retr ours) retr_theirs=$(med retr vsftpd) limit=$(med sendfile limit)
row "RETR ${FILE_MIB} MiB binary passive, MiB/s" "${retr_ours:-$(pending retr)}" "$retr_theirs" \
  "$(ratio "$retr_ours" "$retr_theirs")" "≥ 1.0×"
row "RETR as a share of the sendfile() limit (${limit:-?} MiB/s)" "$(ratio "$retr_ours" "$limit")" \
  "$(ratio "$retr_theirs" "$limit")" "" "ours ≥ 0.90"
stor_ours=$(med stor ours) stor_theirs=$(med stor vsftpd)
row "STOR ${FILE_MIB} MiB, MiB/s" "${stor_ours:-$(pending stor)}" "$stor_theirs" "$(ratio "$stor_ours" "$stor_theirs")" "≥ 1.0×"
churn_ours=$(med churn ours) churn_theirs=$(med churn vsftpd)
row "Session churn ($CHURN_CLIENTS clients), sessions/s" "${churn_ours:-$(pending churn)}" "$churn_theirs" \
  "$(ratio "$churn_ours" "$churn_theirs")" "≥ 3.0×"
noop_ours=$(med noop ours) noop_theirs=$(med noop vsftpd)
row "NOOP round trips, per second" "${noop_ours:-$(pending noop)}" "$noop_theirs" "$(ratio "$noop_ours" "$noop_theirs")" "≥ 1.0×"
idle_ours=$(med idle ours) idle_theirs=$(med idle vsftpd)
row "Idle memory, RSS KiB per session ($IDLE_SESSIONS sessions)" "${idle_ours:-$(pending idle)}" "$idle_theirs" \
  "$(ratio "$idle_ours" "$idle_theirs")" "ours ≤ 64 KiB and ≤ 0.25×"
row "Idle memory, total RSS MiB with the sessions" "$(med idle_total ours)" "$(med idle_total vsftpd)" "" "(context)"
row "Idle memory, PSS KiB per session" "$(med idle_pss ours)" "$(med idle_pss vsftpd)" \
  "$(ratio "$(med idle_pss ours)" "$(med idle_pss vsftpd)")" "(context)"
for limit in 100 1000 10000; do
  value=$(med "rate$limit" ours 3)
  row "Account limit $limit KB/s: measured / limit" "${value:-$(pending rates)}" "" "" "0.95 – 1.05"
done
value=$(med maxdown ours 3)
row "MaxDown 2000 KB/s, 4 downloads: measured sum / limit" "${value:-$(pending rates)}" "" "" "0.95 – 1.05"
value=$(med ascii ours)
row "ASCII download ${TEXT_MIB} MiB text, MiB/s" "${value:-$(pending ascii)}" "" "" "≥ 300"
tlsretr_ours=$(med tlsretr ours) tlsretr_theirs=$(med tlsretr vsftpd)
row "FTPS RETR ${FILE_MIB} MiB under PROT P, MiB/s" "${tlsretr_ours:-$(pending tlsretr)}" "$tlsretr_theirs" \
  "$(ratio "$tlsretr_ours" "$tlsretr_theirs")" "≥ 1.0×"
tlsstor_ours=$(med tlsstor ours) tlsstor_theirs=$(med tlsstor vsftpd)
row "FTPS STOR ${FILE_MIB} MiB under PROT P, MiB/s" "${tlsstor_ours:-$(pending tlsstor)}" "$tlsstor_theirs" \
  "$(ratio "$tlsstor_ours" "$tlsstor_theirs")" "≥ 1.0×"
tlschurn_ours=$(med tlschurn ours) tlschurn_theirs=$(med tlschurn vsftpd)
row "FTPS session churn ($CHURN_CLIENTS clients), TLS logins/s" "${tlschurn_ours:-$(pending tlschurn)}" \
  "$tlschurn_theirs" "$(ratio "$tlschurn_ours" "$tlschurn_theirs")" "≥ 1.0×"

# Kernel TLS: whether the kernel has the "tls" upper-layer protocol (an unconnected socket
# answers ENOENT without it), and which way our server sent its FTPS downloads.
KTLS_KERNEL=$(python3 -c 'import errno, socket
s = socket.socket()
try:
    s.setsockopt(socket.IPPROTO_TCP, 31, b"tls")
except OSError as e:
    print("no (TCP_ULP tls: ENOENT)" if e.errno == errno.ENOENT else "yes")
else:
    print("yes")' 2>/dev/null || echo "unknown")
KTLS_PATH=$(sed -n 's/^# Downloads under TLS are \(.*\) \[.*/\1/p' "$INSTALL/VemoFTP.log" 2>/dev/null |
  sort -u | paste -sd ';' -)

HEADER="| Figure (median) | Vemo | vsftpd | Vemo / vsftpd | Goal |
|---|---|---|---|---|"
say "Results"
printf '%s\n' "$HEADER" "${ROWS[@]}"

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` ($([ "$QUICK" = 1 ] && echo "quick mode, QUICK=1" || echo "full run"))"
  echo "on $(date -u '+%Y-%m-%d %H:%M UTC'); commit ${COMMIT:-$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo "?")}."
  echo "Every figure is the median of the rounds of this one run; see README.md for what each means."
  echo
  echo "Machine: \`nproc\` = $(nproc); $(uname -sr); vsftpd $(dpkg-query -W -f='${Version}' vsftpd 2>/dev/null);"
  echo "load before the run: $LOAD_BEFORE; after it: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes)."
  echo
  echo '```'
  free -h
  echo '```'
  echo
  echo "Settings: files ${FILE_MIB} MiB and ${TEXT_MIB} MiB; $ROUNDS rounds; churn and NOOP ${LOAD_SECONDS} s;"
  echo "$IDLE_SESSIONS idle sessions; rates over ${RATE_SECONDS} s after ${RATE_WARMUP} s, $RATE_ROUNDS rounds."
  echo
  echo "$HEADER"
  printf '%s\n' "${ROWS[@]}"
  echo
  if [ "$OURS" != 1 ]; then
    echo "Our server was not measured: $OURS_WHY. Its rows are pending."
    echo
  fi
  if wanted tlsretr || wanted tlsstor || wanted tlschurn; then
    echo "## TLS"
    echo
    echo "- Kernel TLS offered by this kernel: $KTLS_KERNEL"
    echo "- Negotiated by the FTPS downloads: ours ${TLS_SEEN[ours]:-?}, vsftpd ${TLS_SEEN[vsftpd]:-?}"
    echo "- Our send path for FTPS downloads: ${KTLS_PATH:-not recorded}"
    echo "- One P-256 certificate for both servers; vsftpd with \`ssl_ciphers=DEFAULT\` and"
    echo "  \`require_ssl_reuse=YES\`; the client resumes the control session on every data connection."
    echo
  fi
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
say "Written: $RESULTS"
