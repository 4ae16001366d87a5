#!/usr/bin/env bash
# Big-folder listings: makes a folder of ENTRIES files (200,000 by default) and measures,
# for Vemo and each peer that can be run (vsftpd, pure-ftpd, ProFTPD, started as
# bench/run.sh starts them), the time to the last byte of a LIST and of an MLSD of it, the
# server's peak memory while it lists (RSS summed over the server and its session
# processes, sampled every 50 ms), and the NOOP latency another session sees meanwhile.
# `ls -l` of the same folder is the baseline. Prints a Markdown table.
#
#   bash bench/listing.sh                    200,000 entries, 3 rounds
#   ENTRIES=1000 ROUNDS=1 bash bench/listing.sh     a smoke run
#   SERVERS="ours vsftpd" bash bench/listing.sh
#
# Knobs: ENTRIES, ROUNDS, SERVERS, BENCH_BUILD, VEMO_STAGE, and the ports of bench/run.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUN=$ROOT/bench/run.sh
BENCH_BUILD=${BENCH_BUILD:-$ROOT/build-bench}
# VEMO_STAGE: a stage already built (plugin-host, Plugins/VemoFTP.so, vemo-admin) instead of
# the release build.
STAGE=${VEMO_STAGE:-$ROOT/build-release/stage}
PEERS_CONF=$ROOT/bench/peers
BENCH_USER=vemobench
ENTRIES=${ENTRIES:-200000}
ROUNDS=${ROUNDS:-3}
declare -A PORT=([ours]=${VEMO_PORT:-2121} [vsftpd]=${VSFTPD_PORT:-2221}
  [pureftpd]=${PUREFTPD_PORT:-2321} [proftpd]=${PROFTPD_PORT:-2421})
declare -A LABEL=([ours]=Vemo [vsftpd]=vsftpd [pureftpd]=pure-ftpd [proftpd]=ProFTPD)
ALL_SERVERS=(ours vsftpd pureftpd proftpd)
SERVERS_WANTED=${SERVERS:-${ALL_SERVERS[*]}}
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
say() { printf '\n== %s\n' "$*" >&2; }
note() { printf '   %s\n' "$*" >&2; }

# bench/run.sh's clean-up and helpers, and the functions that prepare and start the servers,
# taken from it as they stand (it is a script, not a library).
# shellcheck disable=SC1090
source <(awk '/^# -+ clean-up/,/^# -+ set-up/' "$RUN")
function_of() { awk -v name="$1" '$0 ~ "^" name "\\(\\) \\{" { on = 1 } on { print } on && /^}/ { exit }' "$RUN"; }
for name in unpack_peers fill admin write_settings prepare_ours prepare_vsftpd prepare_pureftpd \
  prepare_proftpd start_server; do
  # shellcheck disable=SC1090
  source <(function_of "$name")
done

say "Packages and builds"
bash "$ROOT/scripts/ensure-packages.sh" g++ cmake ninja-build procps python3 openssl passwd
PEER_ROOT=$BENCH_BUILD/peers/root
declare -A WHY=() TLS_WHY=()
mkdir -p "$BENCH_BUILD"
if [ "$SERVERS_WANTED" != ours ]; then
  bash "$ROOT/scripts/ensure-packages.sh" vsftpd libsodium23 libcap2 libcrypt1 libssl3 libacl1 \
    libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libidn2-0 libncursesw6 zlib1g
  unpack_peers || { WHY[pureftpd]="its Debian package could not be fetched"; WHY[proftpd]=${WHY[pureftpd]}; }
fi
if [[ " $SERVERS_WANTED " == *" ours "* ]] && [ -z "${VEMO_STAGE:-}" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" >"$BENCH_BUILD/server-build.log" 2>&1) ||
    WHY[ours]="the release build failed"
fi
for server in "${ALL_SERVERS[@]}"; do
  [[ " $SERVERS_WANTED " == *" $server "* ]] || WHY[$server]="not asked for (SERVERS)"
done

WORK=$(mktemp -d /tmp/vemo-listing.XXXXXX)
chmod 755 "$WORK"
DATA=$WORK/files
mkdir -p "$DATA/upload" "$DATA/big"
chmod 755 "$DATA" "$DATA/big"
say "Test data: a folder of $ENTRIES files"
(cd "$DATA/big" && seq -f 'entry-%08.0f-of-a-big-folder.txt' 1 "$ENTRIES" | xargs touch)
PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
HASH=$(openssl passwd -6 -salt "$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)" "$PASSWORD")
TLS_CERT=$WORK/tls.crt TLS_KEY=$WORK/tls.key
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -keyout "$TLS_KEY" -out "$TLS_CERT" 2>/dev/null
chmod 644 "$TLS_CERT"
chmod 600 "$TLS_KEY"
if ! id "$BENCH_USER" >/dev/null 2>&1; then
  "${as_root[@]}" useradd -M -d "$DATA" -s /bin/sh -c "FTP benchmark" "$BENCH_USER"
  CREATED_USER=1
fi
"${as_root[@]}" usermod -d "$DATA" -p "$HASH" "$BENCH_USER"
BENCH_UID=$(id -u "$BENCH_USER") BENCH_GID=$(id -g "$BENCH_USER")
INSTALL=$WORK/vemo

# One listing by one client while a second session sends NOOP every 20 ms: prints
# "seconds=… bytes=… lines=… noop_median_ms=… noop_max_ms=…", or "unsupported=1".
cat >"$WORK/list_client.py" <<'PY'
import ftplib, statistics, sys, threading, time
port, user, password, command = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def login():
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=600)
    ftp.login(user, password)
    return ftp
lister, pinger = login(), login()
latencies, done = [], threading.Event()
def ping():
    while not done.is_set():
        start = time.perf_counter()
        pinger.voidcmd("NOOP")
        latencies.append((time.perf_counter() - start) * 1000)
        time.sleep(0.02)
counted = {"bytes": 0, "lines": 0}
def take(line):
    counted["lines"] += 1
    counted["bytes"] += len(line) + 2
thread = threading.Thread(target=ping)
thread.start()
start = time.perf_counter()
try:
    lister.retrlines(command, take)
except ftplib.error_perm as error:
    done.set(); thread.join()
    print("unsupported=1 reply=%s" % str(error).split()[0])
    sys.exit(0)
seconds = time.perf_counter() - start
done.set(); thread.join()
print("seconds=%.3f bytes=%d lines=%d noop_median_ms=%.2f noop_max_ms=%.2f" % (
    seconds, counted["bytes"], counted["lines"], statistics.median(latencies or [0]),
    max(latencies or [0])))
PY

# peak_memory_while PID COMMAND...: runs COMMAND and prints its output followed by
# " peak_rss_kib=…", the highest RSS of PID and its descendants seen meanwhile.
peak_memory_while() {
  local pid=$1 peak_file=$WORK/peak sampler
  shift
  echo 0 >"$peak_file"
  (peak=0; while :; do
     # shellcheck disable=SC2046
     rss=$(memory_of $(descendants "$pid") | cut -d' ' -f1)
     [ "$rss" -gt "$peak" ] && peak=$rss && echo "$peak" >"$peak_file"
     sleep 0.05
   done) &
  sampler=$!
  local out
  out=$("$@" 2>>"$WORK/errors" || true)
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  echo "$out peak_rss_kib=$(cat "$peak_file")"
}

declare -A RESULT=()
say "ls -l baseline"
for round in $(seq "$ROUNDS"); do
  start=$(date +%s.%N)
  ls -l "$DATA/big" >/dev/null
  RESULT["ls|$round"]=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
done

for server in "${ALL_SERVERS[@]}"; do
  [ -z "${WHY[$server]:-}" ] || { note "${LABEL[$server]}: ${WHY[$server]}"; continue; }
  say "${LABEL[$server]}"
  "prepare_$server" || { WHY[$server]="could not be prepared"; continue; }
  start_server "$server" || { WHY[$server]="did not start"; continue; }
  [ "$server" = ours ] && sleep 1  # the host starts the FTP server after its module
  folder=$(path_for "$server" big)
  for round in $(seq "$ROUNDS"); do
    for command in LIST MLSD; do
      line=$(peak_memory_while "${PID[$server]}" python3 "$WORK/list_client.py" \
        "${PORT[$server]}" "$BENCH_USER" "$PASSWORD" "$command $folder")
      note "round $round $command: $line"
      RESULT["$server|$command|$round"]=$line
    done
  done
  stop_server "$server"
done

# The medians of one figure over the rounds.
med() {  # med KEY FIGURE [DECIMALS]
  local values=() round value
  for round in $(seq "$ROUNDS"); do
    value=$(figure "$2" "${RESULT["$1|$round"]:-}")
    [ -z "$value" ] || values+=("$value")
  done
  median "${3:-2}" "${values[@]}"
}
values=()
for round in $(seq "$ROUNDS"); do values+=("${RESULT["ls|$round"]}"); done
ls_median=$(median 3 "${values[@]}")

echo
echo "Listing a folder of $ENTRIES files on loopback, medians of $ROUNDS rounds; \`ls -l\` of the folder: ${ls_median} s."
echo
echo "| Server | Command | Seconds to the last byte | × ls -l | Lines | Peak server RSS (MiB) | NOOP median / max (ms) |"
echo "|---|---|---|---|---|---|---|"
for server in "${ALL_SERVERS[@]}"; do
  if [ -n "${WHY[$server]:-}" ]; then
    echo "| ${LABEL[$server]} | – | not measured: ${WHY[$server]} | | | | |"
    continue
  fi
  for command in LIST MLSD; do
    if [ -n "$(figure unsupported "${RESULT["$server|$command|1"]:-}")" ]; then
      echo "| ${LABEL[$server]} | $command | not offered | | | | |"
      continue
    fi
    seconds=$(med "$server|$command" seconds 3)
    peak=$(med "$server|$command" peak_rss_kib 0)
    echo "| ${LABEL[$server]} | $command | $seconds | $(ratio "$seconds" "$ls_median") | $(med "$server|$command" lines 0) | $(awk -v k="$peak" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }') | $(med "$server|$command" noop_median_ms) / $(med "$server|$command" noop_max_ms) |"
  done
done
if [ -s "$WORK/errors" ]; then
  echo
  echo "Errors: $(sort -u "$WORK/errors" | tr '\n' ';')"
fi
