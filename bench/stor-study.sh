#!/usr/bin/env bash
# The upload study behind bench/README.md ("Why STOR swings"): takes the same upload into a
# file many times with each way of receiving it (recv + write or splice through a pipe, at
# several block sizes, with the kernel's automatic receive buffer or a fixed 4 MiB one),
# rounds interleaved, and prints the median, the spread and the page-cache write-back
# counters of /proc/vmstat that moved during each way's rounds. No FTP server is involved:
# the sender is the same as ftp-load's stor mode, the receiver is upload-sink.
#
#   bash bench/stor-study.sh                 8 rounds of 512 MiB per way
#   ROUNDS=3 MIB=256 bash bench/stor-study.sh
#   WAYS="recv:65536 splice:1048576:4194304" bash bench/stor-study.sh
#
# A way is METHOD:BLOCK[:RCVBUF]; BLOCK is recv()'s buffer or the pipe's size.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-8}
MIB=${MIB:-512}
WAYS=${WAYS:-recv:65536 recv:262144 recv:1048576 splice:65536 splice:262144 splice:1048576 recv:262144:4194304 splice:1048576:4194304}
TARGET=${TARGET:-$(mktemp -d /tmp/vemo-stor-study.XXXXXX)}
trap 'rm -rf "$TARGET"' EXIT

cmake -S "$ROOT/bench" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BENCH_BUILD" >/dev/null

counter() { awk -v k="$1" '$1 == k { print $2 }' /proc/vmstat; }
declare -A RATES CPU DIRTIED WRITTEN PEAK_DIRTY
for round in $(seq "$ROUNDS"); do
  for way in $WAYS; do
    IFS=: read -r method block rcvbuf <<<"$way"
    dirtied=$(counter nr_dirtied) written=$(counter nr_written)
    args=(--method "$method" --block "$block" --bytes "$((MIB << 20))")
    [ -z "${rcvbuf:-}" ] || args+=(--rcvbuf "$rcvbuf")
    peak_file=$TARGET/peak
    (peak=0; while :; do d=$(counter nr_dirty); [ "$d" -gt "$peak" ] && peak=$d && echo "$peak" >"$peak_file"; sleep 0.05; done) &
    watcher=$!
    line=$("$BENCH_BUILD/upload-sink" "$TARGET/upload.bin" "${args[@]}")
    kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null || true
    rate=$(sed -n 's/.* mib_s=\([^ ]*\).*/\1/p' <<<"$line")
    RATES[$way]="${RATES[$way]:-} $rate"
    CPU[$way]="${CPU[$way]:-} $(sed -n 's/.* cpu_ms_per_gib=\([^ ]*\).*/\1/p' <<<"$line")"
    DIRTIED[$way]=$((${DIRTIED[$way]:-0} + $(counter nr_dirtied) - dirtied))
    WRITTEN[$way]=$((${WRITTEN[$way]:-0} + $(counter nr_written) - written))
    p=$(cat "$peak_file" 2>/dev/null || echo 0)
    [ "$p" -gt "${PEAK_DIRTY[$way]:-0}" ] && PEAK_DIRTY[$way]=$p
    printf 'round %d %-24s %8s MiB/s %s\n' "$round" "$way" "$rate" "$line" >&2
  done
done

echo "| Way (method:block[:rcvbuf]) | Median MiB/s | Min–max | Receiver CPU ms per GiB, median (min–max) | Pages dirtied | Pages written back during the rounds | Peak nr_dirty |"
echo "|---|---|---|---|---|---|---|"
for way in $WAYS; do
  # shellcheck disable=SC2086
  stats=$(printf '%s\n' ${RATES[$way]} | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f | %.0f–%.0f", m, v[1], v[NR] }')
  # shellcheck disable=SC2086
  cpu=$(printf '%s\n' ${CPU[$way]} | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f (%.0f–%.0f)", m, v[1], v[NR] }')
  echo "| $way | $stats | $cpu | ${DIRTIED[$way]} | ${WRITTEN[$way]} | ${PEAK_DIRTY[$way]:-0} |"
done
echo
echo "Load before/after: $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds of $MIB MiB; file system of $TARGET: $(df -T "$TARGET" | awk 'NR == 2 { print $2 }')"
