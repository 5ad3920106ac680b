#!/usr/bin/env bash
# Instructions per host function of each macro's expansion, counted exactly
# by valgrind's callgrind: unlike times, the count does not move with the
# load of a shared machine, so a change of a few percent in the work the core
# does shows in one run. It says nothing of memory traffic or of rustc's
# allocator; the ratio harness (bench/ratio.sh) measures the time.
#
#   bench/instructions.sh                  16 modules x 256 functions
#   bench/instructions.sh --sizes "256 1024"
#
# Each count is that of two expansions in one process less that of none,
# halved: the process's start and the templates' lexing are left out. The
# tools are those of the "bench" preset (Release), so the flags are not those
# of a cargo profile; compare counts with counts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sizes="256"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    *) echo "usage: $0 [--sizes \"256 1024\"]" >&2; exit 2 ;;
  esac
done
if ! command -v valgrind >/dev/null; then
  echo "$0: needs valgrind (Debian package valgrind)" >&2
  exit 2
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target kem_expand_once >/dev/null
once=$root/build/bench/bench/kem_expand_once

. bench/env_files.sh
# shellcheck disable=SC2086 # the sizes are words
env_files $sizes

count() {  # instructions of kem_expand_once --repeat $1 $2 $3
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$once" --repeat "$1" "$2" "$3" 2>&1 |
    sed -n 's/.*refs: *//p' | tr -d ,
}

printf '%-18s %8s  %-13s %10s\n' file fns macro "instr/fn"
for f in "${files[@]}"; do
  fns=$(grep -o '"args":' "$f" | wc -l)
  for m in 1:list 2:synth_expr 3:dispatch 4:linear_memory; do
    none=$(count 0 "${m%%:*}" "$f")
    two=$(count 2 "${m%%:*}" "$f")
    printf '%-18s %8d  %-13s %10d\n' "$(basename "$f")" "$fns" "${m#*:}" $(((two - none) / 2 / fns))
  done
done
