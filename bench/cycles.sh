#!/usr/bin/env bash
# Cycles per expansion of each macro, for this tree's core or beside another
# revision's: the measure for a change of a few percent on a shared machine.
#
#   bench/cycles.sh                          16 modules x 1024 functions, this tree
#   bench/cycles.sh --against HEAD~1         the same core beside that revision's
#   bench/cycles.sh --sizes "256 1024" --rounds 24 --macros "1 2"
#   bench/cycles.sh --malloc system        glibc's allocator instead of jemalloc
#
# Each round runs every build once in turn, pinned to one core, each run
# giving the fewest user-mode cycles of one expansion among --repeat of them
# (kem_expand_once). Other processes still take their share of the caches and
# memory, so the runs of a round are interleaved and the table shows the
# fewest of all rounds and the first quartile, which loaded rounds do not
# reach. An instruction count (bench/instructions.sh) can fall while cycles
# rise; this shows the cycles.
#
# rustc replaces malloc with jemalloc, so the expansions run with Debian's
# (libjemalloc2) where it is installed, and say so: allocation and memory
# behave differently under glibc's allocator.
#
# The builds use the "bench" preset. The other revision is built in a
# worktree under build/cycles with this tree's driver, which only uses the
# C ABI. Needs the CPU's counters (Linux, perf_event_paranoid of 2 or less);
# KEM_CYCLES_CPU chooses the core (default: the last).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

against=""
sizes="1024"
rounds=16
repeat=10
macros="1 2 3 4"
malloc=jemalloc
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --macros) macros=$2; shift 2 ;;
    --malloc) malloc=$2; shift 2 ;;
    *) echo "usage: $0 [--against REV] [--sizes \"256 1024\"] [--rounds N] [--repeat N] [--macros \"1 2 3 4\"] [--malloc jemalloc|system]" >&2; exit 2 ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target kem_expand_once >/dev/null
builds=("this=$root/build/bench/bench/kem_expand_once")

if [ -n "$against" ]; then
  rev=$(git rev-parse --verify "$against^{commit}")
  tree=$root/build/cycles/${rev:0:12}
  if [ ! -d "$tree" ]; then
    mkdir -p "$root/build/cycles"
    # Worktrees whose directories went with an earlier build/ are forgotten first.
    git worktree prune
    git worktree add -q --detach "$tree" "$rev"
  fi
  cp bench/expand_once.cpp "$tree/bench/expand_once.cpp"
  (cd "$tree" && cmake --preset bench >/dev/null && cmake --build --preset bench --target kem_expand_once >/dev/null)
  builds+=("${against}=$tree/build/bench/bench/kem_expand_once")
fi

preload=""
if [ "$malloc" = jemalloc ]; then
  preload=$(ldconfig -p | sed -n 's/.*libjemalloc\.so\.2 .*=> //p' | head -n 1)
  if [ -z "$preload" ]; then
    echo "$0: jemalloc not found (Debian package libjemalloc2); use --malloc system" >&2
    exit 2
  fi
fi
echo "allocator: ${preload:-system malloc}"

cpu=${KEM_CYCLES_CPU:-$(($(nproc) - 1))}
. bench/env_files.sh
# shellcheck disable=SC2086 # the sizes are words
env_files $sizes

# The runs' counts as lines of `FILE MACRO BUILD CYCLES`, then the table.
export CARGO_MANIFEST_DIR=$root
for f in "${files[@]}"; do
  fns=$(grep -o '"args":' "$f" | wc -l)
  for m in $macros; do
    for _ in $(seq "$rounds"); do
      for b in "${builds[@]}"; do
        c=$(LD_PRELOAD=$preload taskset -c "$cpu" "${b#*=}" --repeat "$repeat" "$m" "$f" | sed -n 's/.* cycles=\(-\{0,1\}[0-9]*\).*/\1/p')
        if [ "${c:--1}" -lt 0 ]; then
          echo "$0: no cycle count here (perf_event_paranoid is $(cat /proc/sys/kernel/perf_event_paranoid 2>/dev/null || echo unknown))" >&2
          exit 2
        fi
        echo "$(basename "$f") $fns $m ${b%%=*} $c"
      done
    done
  done
done | python3 -c '
import collections, sys
names = {"1": "list", "2": "synth_expr", "3": "dispatch", "4": "linear_memory"}
runs = collections.defaultdict(list)
order = []
for line in sys.stdin:
    f, fns, m, b, c = line.split()
    key = (f, int(fns), m)
    if key not in order:
        order.append(key)
    runs[key, b].append(int(c))
builds = list(dict.fromkeys(b for (_, b) in runs))
print("Mcycles per expansion: fewest of all rounds, first quartile; cycles per function of the fewest")
print("%-18s %-14s %-14s %9s %9s %9s" % ("file", "macro", "build", "fewest", "q1", "per fn"), end="")
print("  %s" % ("vs " + builds[1] if len(builds) > 1 else ""))
for key in order:
    f, fns, m = key
    base = None
    for b in builds:
        v = sorted(runs[key, b])
        low, q1 = v[0], v[len(v) // 4]
        rel = ""
        if b == builds[0]:
            base = (low, q1)
        elif base:
            rel = "  this/that: %.3f fewest, %.3f q1" % (base[0] / low, base[1] / q1)
        print("%-18s %-14s %-14s %9.2f %9.2f %9.0f%s" % (f, names.get(m, m), b, low / 1e6, q1 / 1e6, low / fns, rel))
'
