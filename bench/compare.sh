#!/usr/bin/env bash
# Our server before and after a change, on the same machine in one run: builds BASE (a
# commit) and the working tree in release mode, then runs bench/run.sh for our server alone,
# one round at a time, alternating the two builds (each round starts with the other one),
# and prints each row's median with the lowest and highest round for both builds, the ratio
# after ÷ before and whether the two ranges overlap (inside the noise).
#
#   bash bench/compare.sh BASE [ROUNDS]        e.g. bash bench/compare.sh 1f99e31 3
#   QUICK=1 bash bench/compare.sh BASE 3       small files and counts (minutes)
#
# ONLY (as for run.sh) picks the measurements; the default leaves out the slow scale rows.
# Writes bench/COMPARE.md (COMPARE=path to change). Run on a quiet machine, as run.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BASE=${1:?usage: compare.sh BASE-COMMIT [ROUNDS]}
ROUNDS=${2:-3}
OUT=${COMPARE:-$ROOT/bench/COMPARE.md}
export ONLY=${ONLY:-retr stor churn noop parallel growth tlsretr tlsstor tlschurn}
WORK=$(mktemp -d /tmp/vemo-compare.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

base_commit=$(git -C "$ROOT" rev-parse --short "$BASE")
head_commit=$(git -C "$ROOT" rev-parse --short HEAD)
# The baseline's checkout and release build stay in the (ignored) bench build folder, so a
# second comparison against the same commit builds nothing again.
BASE_TREE=${BENCH_BUILD:-$ROOT/build-bench}/base-$base_commit
if [ ! -d "$BASE_TREE" ]; then
  mkdir -p "$(dirname "$BASE_TREE")"
  git -C "$ROOT" worktree add --detach "$BASE_TREE" "$BASE" >/dev/null
fi
echo "=== building $base_commit (before) and the working tree at $head_commit (after)"
for tree in "$BASE_TREE" "$ROOT"; do
  (cd "$tree" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" >"$WORK/build.log" 2>&1) ||
    { tail -n 20 "$WORK/build.log" >&2; exit 1; }
done
declare -A STAGE_OF=([before]=$BASE_TREE/build-release/stage [after]=$ROOT/build-release/stage)

for ((round = 1; round <= ROUNDS; round++)); do
  order=(before after)
  ((round % 2 == 0)) && order=(after before)
  for build in "${order[@]}"; do
    echo "=== round $round of $ROUNDS: $build"
    VEMO_STAGE=${STAGE_OF[$build]} SERVERS=ours ROUNDS=1 LOAD_ROUNDS=1 \
      COMMIT=$([ "$build" = before ] && echo "$base_commit" || echo "$head_commit") \
      RESULTS=$WORK/$build-$round.md CHART=$WORK/$build-$round.png \
      bash "$ROOT/bench/run.sh" >"$WORK/$build-$round.log" 2>&1 ||
      { tail -n 20 "$WORK/$build-$round.log" >&2; exit 1; }
  done
done

# Each results file's table rows: the row's name (with its table's heading where the table
# has one row per step, as the growth tables) and our figure (the first number of the
# second cell). One value per round and build.
python3 - "$WORK" "$ROUNDS" "$base_commit" "$head_commit" "$(cat /proc/loadavg)" >"$OUT" <<'PY'
import re, statistics, sys, pathlib
work, rounds, base, head, load = pathlib.Path(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:6]
values, order = {}, []
for build in ("before", "after"):
    for r in range(1, rounds + 1):
        table = ""
        for line in (work / f"{build}-{r}.md").read_text().splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not line.startswith("|"):
                table = ""
                continue
            if not table:
                table = cells[0]  # the heading row
                continue
            if len(cells) < 2 or cells[0].startswith("---"):
                continue
            if not table.startswith("Figure"):
                cells[0] = f"{table}: {cells[0]}"
            m = re.match(r"[0-9]+(?:\.[0-9]+)?", cells[1].replace(",", ""))
            if not m:
                continue
            if cells[0] not in order:
                order.append(cells[0])
            values.setdefault(cells[0], {}).setdefault(build, []).append(float(m.group()))
def fmt(xs):
    return f"{statistics.median(xs):.1f} ({min(xs):.1f}–{max(xs):.1f})"
print(f"# Before and after: {base} against {head}\n")
print(f"Written by `bench/compare.sh` with {rounds} rounds per build, alternating; load after: {load}.")
print("Our server alone; the rows are bench/run.sh's. \"Inside the noise\": the two builds' rounds")
print("overlap, so this run does not order them.\n")
print("| Row | Before | After | After ÷ before | Noise |\n|---|---|---|---|---|")
for name in order:
    v = values[name]
    if "before" not in v or "after" not in v:
        continue
    b, a = v["before"], v["after"]
    ratio = statistics.median(a) / statistics.median(b) if statistics.median(b) else float("nan")
    inside = max(min(a), min(b)) <= min(max(a), max(b))
    print(f"| {name} | {fmt(b)} | {fmt(a)} | {ratio:.2f} | {'inside the noise' if inside else '**outside the noise**'} |")
PY
cat "$OUT"
