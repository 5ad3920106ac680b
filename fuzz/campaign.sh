#!/usr/bin/env bash
# A long run of one fuzzer: parallel jobs of a fixed number of executions
# each, sharing one scratch corpus seeded from fuzz/corpus/<fuzzer>. Prints the
# executions of every job and their sum, with the commit that was built; exits
# non-zero when any job found a crash, a sanitizer report, a leak, a timeout or
# a failed check (its input is kept in the scratch directory).
#
#   fuzz/campaign.sh <fuzzer> <jobs> <runs per job> [scratch directory]
#   fuzz/campaign.sh expand 8 1300000
#
# The binary is built first (preset "fuzz"); build it yourself and set
# KEM_FUZZ_NO_BUILD=1 to run several campaigns at once from one build.
# KEM_FUZZ_BUILD_DIR names another build of the fuzzers, such as one
# configured with -DKEM_FUZZ_SANITIZERS=undefined for more runs (implies
# KEM_FUZZ_NO_BUILD). KEM_FUZZ_WORKERS runs fewer jobs at once than there
# are jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

[ $# -ge 3 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
name=$1 jobs=$2 runs=$3
scratch=${4:-${TMPDIR:-/tmp}/kem-campaign-$name}
build_dir=${KEM_FUZZ_BUILD_DIR:-$root/build/fuzz}
[ -z "${KEM_FUZZ_BUILD_DIR:-}" ] || KEM_FUZZ_NO_BUILD=1
bin=$build_dir/fuzz/${name}_fuzzer

case $name in
  # Whole files, each expanded by every macro: longer inputs from the start,
  # and slow inputs (a module at the export limit) picked less often.
  env_file) flags=(-max_len=4096 -len_control=0 -timeout=60 -entropic_scale_per_exec_time=1) ;;
  json_reader | lexer | quote | expand) flags=(-max_len=8192 -timeout=10) ;;
  *) echo "unknown fuzzer: $name" >&2; exit 2 ;;
esac

if [ -z "${KEM_FUZZ_NO_BUILD:-}" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "${name}_fuzzer"
fi
commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD -- src xdr fuzz || commit="$commit+changes"

mkdir -p "$scratch/corpus"
cd "$scratch"
rm -f fuzz-*.log
started=$(date -u +%Y-%m-%dT%H:%MZ)
sanitizers=$(grep -s '^KEM_FUZZ_SANITIZERS:' "$build_dir/CMakeCache.txt" | cut -d= -f2 || true)
echo "== $name at $commit (${sanitizers:-address,undefined}): $jobs jobs of $runs runs in $scratch (started $started)"
status=0
# Allocation stacks of four frames: detection is the same and each run is a
# fifth cheaper, as the core allocates much; replay a finding without it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=4}
"$bin" -jobs="$jobs" -workers="${KEM_FUZZ_WORKERS:-$jobs}" -runs="$runs" "${flags[@]}" -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$scratch/" corpus "$root/fuzz/corpus/$name" >campaign.log 2>&1 || status=$?

total=0
for log in fuzz-*.log; do
  n=$(grep -h '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -n 1)
  echo "$log: ${n:-unfinished}"
  total=$((total + ${n:-0}))
done
echo "== $name at $commit: $total executions in $jobs jobs ($started to $(date -u +%Y-%m-%dT%H:%MZ))"

findings=$(ls "$scratch" | grep -E '^(crash|leak|timeout|oom)-' || true)
if [ -n "$findings" ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|FUZZ CHECK FAILED' fuzz-*.log; then
  grep -hE -A12 'ERROR: |runtime error|FUZZ CHECK FAILED' fuzz-*.log | head -n 60 >&2
  echo "!! findings kept in $scratch: $findings" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "!! libFuzzer exited with $status; see $scratch/campaign.log" >&2; exit 1; }
echo "== no finding"
