#!/usr/bin/env bash
# The map's checker: the real tree matches docs/architecture.md, and on a small tree each
# kind of omission (a lock, a library, a thread's owner, a stale line) is caught.
set -euo pipefail
root=$1
checker=$root/scripts/check-architecture.py
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$checker" "$root" || fail "docs/architecture.md does not match the code"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree() {  # a tree whose map is true
  rm -rf "$work/t" && mkdir -p "$work/t/docs" "$work/t/src/alpha"
  printf '# Map\n\n## Layers\n\n```\nalpha       vemo_alpha: the one library\n```\n\n## Threads\n\n| Thread | Runs |\n|---|---|\n| Pump | its loop |\n\n## Locks\n\n| Lock | Guards |\n|---|---|\n| `Alpha::lock_` | the count |\n' >"$work/t/docs/architecture.md"
  echo 'vemo_add_library(vemo_alpha)' >"$work/t/src/alpha/CMakeLists.txt"
  printf 'class Alpha {\n public:\n  int count();\n\n private:\n  std::mutex lock_;  // guards count_\n  int count_ = 0;\n};\nclass Pump {\n  WorkerThread thread_{{.run = [] {}}};\n};\n' >"$work/t/src/alpha/alpha.h"
}
expect() {  # expect WHAT-IT-SAYS: the checker fails on the tree and names the omission
  if out=$(python3 "$checker" "$work/t" 2>&1); then fail "passed though: $1"; fi
  grep -qF "$1" <<<"$out" || fail "expected '$1', got: $out"
}

tree
python3 "$checker" "$work/t" >/dev/null || fail "the small tree's true map is refused"

tree; sed -i 's/  int count_ = 0;/  mutable std::mutex other_;\n  int count_ = 0;/' "$work/t/src/alpha/alpha.h"
expect "lock Alpha::other_"
tree; sed -i 's/Alpha::lock_/Alpha::gone_/' "$work/t/docs/architecture.md"
expect "'Locks' names Alpha::gone_"
tree; mkdir "$work/t/src/beta" && echo 'vemo_add_library(vemo_beta)' >"$work/t/src/beta/CMakeLists.txt"
expect "library folder src/beta"
tree; printf 'struct Reader {\n  std::jthread worker_;\n};\n' >>"$work/t/src/alpha/alpha.h"
expect "Reader owns a thread"
tree; printf 'class Sweeper : public WorkerThread {\n};\n' >>"$work/t/src/alpha/alpha.h"
expect "Sweeper owns a thread"
echo PASS
