#!/usr/bin/env bash
# The ratio that matters: each macro's expansion by the core beside rustc's own
# lexing of its output, measured in one rustc run; the peak memory of one
# expansion in a process of its own; the typed reader beside simdjson.
#
#   bench/ratio.sh                        release and dev, 16 modules x 256, 1024, 4032 functions
#   bench/ratio.sh --profile release --sizes "256 1024" --runs 3
#
# Files are written by bench/gen_env.py under build/bench/env (kept between
# runs); the tools are built with the "bench" preset.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

profiles="release dev"
sizes="256 1024 4032"
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --profile) profiles=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--profile release|dev|\"release dev\"] [--sizes \"256 1024 4032\"] [--runs N]" >&2; exit 2 ;;
  esac
done

echo "== tools (preset bench)"
cmake --preset bench >/dev/null
cmake --build --preset bench --target kem_expand_once kem_reader_vs_simdjson >/dev/null

. bench/env_files.sh
# shellcheck disable=SC2086 # the sizes are words
env_files $sizes

target=$root/build/bench/ratio-target
for profile in $profiles; do
  flag=""
  dir=debug
  if [ "$profile" = release ]; then flag=--release; dir=release; fi
  echo "== ratio harness ($profile)"
  cargo build --offline -q $flag --manifest-path bench/ratio/Cargo.toml --target-dir "$target"
  KEM_RATIO_FILES="${files[*]}" KEM_RATIO_RUNS=$runs KEM_RATIO_LABEL="$profile profile" \
    KEM_RATIO_PEAK=$root/build/bench/bench/kem_expand_once \
    rustc --edition 2021 --crate-type lib --emit metadata -o "$target/probe.rmeta" \
    --extern kem_ratio="$target/$dir/libkem_ratio.so" bench/ratio/probe.rs
done

largest=${files[${#files[@]}-1]}
build/bench/bench/kem_reader_vs_simdjson --runs 10 "$largest"
