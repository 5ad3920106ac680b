#!/usr/bin/env bash
# A bounded fuzz run for CI: builds the "fuzz" preset, then runs every fuzzer
# over its committed corpus (each seed once, then a fixed number of mutations).
# Exits non-zero when any fuzzer finds a crash, a sanitizer report, a leak, a
# timeout or a failed check; the failing input is kept and its path printed.
#
#   fuzz/smoke.sh              build and run all fuzzers
#   fuzz/smoke.sh lexer quote  only these
#   KEM_FUZZ_RUNS_SCALE=10 fuzz/smoke.sh   ten times the mutations
set -euo pipefail
cd "$(dirname "$0")/.."

# Mutations per fuzzer, sized to a few seconds each; the time cap keeps a slow
# machine inside the CI budget. Each env_file run expands all five macros
# twice over a whole file, so it makes far fewer.
declare -A runs=([json_reader]=200000 [lexer]=100000 [quote]=60000 [expand]=80000 [env_file]=150)
# Seconds one input may take; a module at the export limit takes a few.
declare -A timeout=([env_file]=30)
scale=${KEM_FUZZ_RUNS_SCALE:-1}
max_seconds=${KEM_FUZZ_MAX_SECONDS:-25}

fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(json_reader lexer quote expand env_file)
for name in "${fuzzers[@]}"; do
  [ -n "${runs[$name]:-}" ] || { echo "unknown fuzzer: $name" >&2; exit 2; }
done

echo "== build (preset fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/kem-fuzz-smoke-XXXXXX")
failed=()
for name in "${fuzzers[@]}"; do
  bin=build/fuzz/fuzz/${name}_fuzzer
  # New inputs go to a scratch directory first in the list, never into the committed corpus.
  mkdir -p "$work/$name"
  echo "== $name: $((runs[$name] * scale)) runs over fuzz/corpus/$name"
  if "$bin" -runs=$((runs[$name] * scale)) -max_total_time="$max_seconds" -max_len=8192 -timeout="${timeout[$name]:-10}" \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-" \
      "$work/$name" "fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$name.log" || true
  else
    failed+=("$name")
    tail -n 60 "$work/$name.log"
    echo "!! $name failed; input and log kept in $work:" >&2
    ls "$work" | grep -E "^$name-" | sed "s|^|   $work/|" >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke check failed: ${failed[*]}" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz smoke check passed"
