#!/usr/bin/env bash
# Records every macro's output, or compares it with a recording, so that a
# change beneath the generators can be shown to leave their output unchanged
# byte for byte: the command's pretty and --compact output, its standard
# error and exit status, and the segments that the C ABI returns.
#
#   tools/outputs.sh record DIR     with the tools of the "bench" preset
#   tools/outputs.sh compare DIR    differences are listed; exit 1 if any
#
# Inputs: the demo's file, the list-macro test crate's, generated files of
# 16 modules x 256 and x 1024 functions, and files that fail in each way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=${1:-}
out=${2:-}
if [ -z "$out" ] || { [ "$mode" != record ] && [ "$mode" != compare ]; }; then
  echo "usage: $0 record|compare DIR" >&2
  exit 2
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target kavrin-env-macros kem_expand_once >/dev/null
cli=$root/build/bench/kavrin-env-macros
once=$root/build/bench/bench/kem_expand_once

inputs=$root/build/bench/outputs-inputs
mkdir -p "$inputs"
for n in 256 1024; do
  f=$inputs/env-16x$n.json
  [ -f "$f" ] && [ "$f" -nt bench/gen_env.py ] || python3 bench/gen_env.py 16 "$n" "$f"
done
cp examples/demo/env.json "$inputs/demo.json"
cp tests/rust/list-macro/env.json "$inputs/list-macro.json"
# One file per way of failing: a wrong export name, a duplicate module export,
# a syntax error, a name that is no identifier, a missing file.
printf '{"modules": [{"name": "m", "export": "x", "functions": [{"export": "0", "name": "f", "args": [], "return": "Void"}]}]}' >"$inputs/bad-export.json"
printf '{"modules": [{"name": "a", "export": "x", "functions": [{"export": "_", "name": "f", "args": [], "return": "Void"}]}, {"name": "b", "export": "x", "functions": [{"export": "_", "name": "g", "args": [], "return": "Void"}]}]}' >"$inputs/duplicate.json"
printf '{"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [], "return": "Void"}]}' >"$inputs/truncated.json"
printf '{"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f-g", "args": [{"name": "a", "type": "U32Val"}], "return": "Void"}]}]}' >"$inputs/bad-ident.json"
rm -f "$inputs/missing.json"
files="demo list-macro env-16x256 env-16x1024 bad-export duplicate truncated bad-ident missing"
macros="generate_call_macro_with_all_host_functions generate_synth_wasm_expr_type generate_synth_dispatch_host_fn_tests generate_linear_memory_host_fn_tests"

work=$out
[ "$mode" = compare ] && work=$(mktemp -d "${TMPDIR:-/tmp}/kem-outputs-XXXXXX")
mkdir -p "$work"

run() {  # NAME ARGS...: stdout, stderr and status of the command
  local name=$1
  shift
  set +e
  "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
  set -e
}

run meta.pretty "$cli" expand generate_env_meta_consts "ledger_protocol_version: 21, pre_release_version: 7,"
run meta.compact "$cli" expand --compact generate_env_meta_consts "ledger_protocol_version: 21, pre_release_version: 7,"
run meta.bad "$cli" expand generate_env_meta_consts "ledger_protocol_version: 21, pre_release_version: 7"
number=1
for m in $macros; do
  for f in $files; do
    run "$f.$m.pretty" "$cli" expand --manifest-dir "$inputs" "$m" "\"$f.json\""
    run "$f.$m.compact" "$cli" expand --compact --manifest-dir "$inputs" "$m" "\"$f.json\""
    run "$f.$m.abi" "$once" "$number" "$inputs/$f.json" "$work/$f.$m.segments"
    # Timings and memory differ from run to run; the rest must not.
    sed -i 's/ ms=.*//; s/^peak_kib=[0-9]* //' "$work/$f.$m.abi.out"
  done
  number=$((number + 1))
done

if [ "$mode" = record ]; then
  echo "recorded $(ls "$out" | wc -l) files in $out"
  exit 0
fi
differ=0
for f in "$out"/*; do
  name=$(basename "$f")
  if ! cmp -s "$f" "$work/$name"; then
    echo "differs: $name"
    differ=1
  fi
done
for f in "$work"/*; do
  [ -e "$out/$(basename "$f")" ] || { echo "new: $(basename "$f")"; differ=1; }
done
if [ $differ = 0 ]; then
  echo "all $(ls "$out" | wc -l) outputs identical"
  rm -rf "$work"
else
  echo "this run's outputs: $work"
fi
exit $differ
