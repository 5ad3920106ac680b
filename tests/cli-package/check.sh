#!/usr/bin/env bash
# `cargo install` of the command's package, from a fresh copy of the
# repository's files, gives a kavrin-env-macros that answers like the
# CMake-built one: same output, same messages, same exit status.
#
#   tests/cli-package/check.sh PATH-TO-THE-CMAKE-BUILT-kavrin-env-macros
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cmake_cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of a clone: tracked ones (and new ones not yet committed), no build products.
copy="$work/clone"
mkdir -p "$copy"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$copy")
else
  tar -C "$repo" --exclude=./build --exclude=./target -cf - . | tar -C "$copy" -xf -
fi

"${CARGO:-cargo}" install --offline --quiet --path "$copy/cli" --root "$work/root" --target-dir "$work/target"
cargo_cli="$work/root/bin/kavrin-env-macros"
[ -x "$cargo_cli" ] || { echo "cargo install left no $cargo_cli" >&2; exit 1; }

demo="$repo/examples/demo"
list=generate_call_macro_with_all_host_functions
status=0
count=0
# Runs both commands with these arguments and compares what they answer.
compare() {
  local which bin part
  for which in cmake cargo; do
    bin=$cmake_cli
    [ "$which" = cargo ] && bin=$cargo_cli
    set +e
    env -u CARGO_MANIFEST_DIR "$bin" "$@" >"$work/$which.out" 2>"$work/$which.err"
    echo $? >"$work/$which.status"
    set -e
  done
  for part in out err status; do
    if ! cmp -s "$work/cmake.$part" "$work/cargo.$part"; then
      echo "kavrin-env-macros $*: standard $part differs between the CMake and the cargo build:" >&2
      diff "$work/cmake.$part" "$work/cargo.$part" | head -n 20 >&2 || true
      status=1
    fi
  done
  count=$((count + 1))
}

compare expand --manifest-dir "$demo" $list '"env.json"'
compare expand --compact --manifest-dir "$demo" $list '"env.json"'
compare expand --manifest-dir "$demo" generate_synth_wasm_expr_type '"env.json"'
compare expand --manifest-dir "$demo" generate_synth_dispatch_host_fn_tests '"env.json"'
compare expand --manifest-dir "$demo" generate_linear_memory_host_fn_tests '"env.json"'
compare expand generate_env_meta_consts 'ledger_protocol_version: 21, pre_release_version: 0,'
compare expand $list '"env.json"'
compare expand --manifest-dir "$demo" $list '"missing.json"'
compare check "$demo/env.json"
compare check "$repo/tests/rust/list-macro/env.json"
compare check --deny-warnings "$repo/tests/rust/list-macro/env.json"
compare --help
compare expand
[ $status -eq 0 ] && echo "cargo-installed command: same answers as the CMake-built one ($count invocations)"
exit $status
