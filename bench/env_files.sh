# Sourced by the benchmark scripts: env_files SIZES... sets `files` to the
# generated interface files of 16 modules x each size (bench/gen_env.py),
# written under build/bench/env and kept until the generator or the demo's
# file changes.
env_files() {
  local dir=$root/build/bench/env
  mkdir -p "$dir"
  files=()
  for n in "$@"; do
    local f=$dir/env-16x$n.json
    if [ ! -f "$f" ] || [ "$f" -ot bench/gen_env.py ] || [ "$f" -ot examples/demo/env.json ]; then
      python3 bench/gen_env.py 16 "$n" "$f"
    fi
    files+=("$f")
  done
}
