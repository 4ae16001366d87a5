#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target (all of them, or those named) on
# a copy of its seed corpus, one after another, for FUZZ_SECONDS seconds each (default
# 20), or for FUZZ_RUNS executions when that is set. Fails when any target finds a crash
# or a broken invariant; the input that did it is kept in build-fuzz/artifacts/<target>/,
# and each run's output in build-fuzz/fuzz-logs/<target>.log.
#
#   fuzz/run.sh                                   every target, 20 s each
#   FUZZ_SECONDS=600 fuzz/run.sh command_line     one target, longer
#   FUZZ_RUNS=10000000 nice -n 19 fuzz/run.sh     the long run recorded in fuzz/README.md
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(command_line virtual_path port_argument settings_file accounts_image transfer_log
         listing_name admin_request proxy_header web_body web_request)
if [ $# -gt 0 ]; then
  targets=("$@")
fi
seconds=${FUZZ_SECONDS:-20}
runs=${FUZZ_RUNS:-}

# The longest input each target is given: the control connection's bound on a line is
# 4096 bytes, so its target needs more; short paths and fields find their faults faster.
declare -A maxLength=([command_line]=8192 [admin_request]=4096 [settings_file]=4096
                      [accounts_image]=4096 [transfer_log]=4096 [virtual_path]=1024
                      [port_argument]=256 [listing_name]=1024 [proxy_header]=1024 [web_body]=4096
                      [web_request]=1024)
declare -A dictionary=([command_line]=ftp.dict [admin_request]=admin.dict
                       [settings_file]=settings.dict)

bash scripts/ensure-packages.sh clang libclang-rt-14-dev cmake ninja-build
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Addresses in reports, leaks checked, and no fuzzer run outlives a broken invariant.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=${TZ:-UTC}

failed=()
printf '%-16s %14s %8s  %s\n' target executions seconds result
for target in "${targets[@]}"; do
  binary=build-fuzz/fuzz/fuzz_$target
  if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  corpus=$work/$target
  artifacts=build-fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  options=(-max_len="${maxLength[$target]:-4096}" -timeout=25 -rss_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -n "${dictionary[$target]:-}" ]; then
    options+=(-dict="fuzz/${dictionary[$target]}")
  fi
  if [ -n "$runs" ]; then
    options+=(-runs="$runs")
  else
    options+=(-max_total_time="$seconds")
  fi
  log=build-fuzz/fuzz-logs/$target.log
  mkdir -p build-fuzz/fuzz-logs
  started=$(date +%s)
  status=0
  "$binary" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - started))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    result="no finding"
  else
    result="FAILED (exit $status)"
    failed+=("$target")
    # The fuzzer's own account of the finding, and where its input was kept.
    grep -E 'invariant broken|ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
  fi
  printf '%-16s %14s %8s  %s\n' "$target" "${executions:-?}" "$took" "$result"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
