#!/usr/bin/env bash
# A host package outside the repository that names the crate by path must build
# and use the list macro with a plain `cargo`, nothing else set up, and must be
# rebuilt when its env.json changes, with no build script of its own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg="$work/host-package"
mkdir -p "$pkg/src"
cat > "$pkg/Cargo.toml" <<TOML
[package]
name = "external-host-package"
version = "0.1.0"
edition = "2021"

[dependencies]
kavrin-env-macros = { path = "$repo" }

[workspace]
TOML
cat > "$pkg/env.json" <<'JSON'
{"modules": [
  {"name": "context", "export": "x", "functions": [
    {"export": "_", "name": "log_from_linear_memory", "args": [{"name": "msg_pos", "type": "U32Val"}, {"name": "msg_len", "type": "U32Val"}], "return": "Void", "docs": "Logs a message."},
    {"export": "0", "name": "obj_cmp", "args": [{"name": "a", "type": "Val"}, {"name": "b", "type": "Val"}], "return": "i64", "min_supported_protocol": 20}]},
  {"name": "ledger", "export": "l", "functions": []}]}
JSON
cat > "$pkg/src/main.rs" <<'RS'
kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");

macro_rules! names {
    { $( mod $m:ident $e:literal { $( $(#[doc = $d:expr])* { $x:literal, $($lo:literal)?, $($hi:literal)?,
         fn $f:ident ($($a:ident : $t:ident),*) -> $r:ident } )* } )* }
    => { const NAMES: &[&str] = &[$( $( concat!(stringify!($m), ".", stringify!($f), "@", $e, ".", $x) ),* ),*]; };
}
call_macro_with_all_host_functions! { names }

fn main() {
    println!("{}", NAMES.join(" "));
}
RS
cd "$pkg"
run() { CARGO_TARGET_DIR="$work/target" "${CARGO:-cargo}" run --offline --quiet; }
expect() {
  if [ "$1" != "$2" ]; then
    echo "unexpected output: $1 (expected: $2)" >&2
    exit 1
  fi
}
expect "$(run)" "context.log_from_linear_memory@x._ context.obj_cmp@x.0"

# An edit of the file alone must reach the running program.
sleep 1
sed -i 's/"functions": \[\]/"functions": [{"export": "_", "name": "get_ledger_version", "args": [], "return": "U32Val"}]/' env.json
expect "$(run)" "context.log_from_linear_memory@x._ context.obj_cmp@x.0 ledger.get_ledger_version@l._"
echo "external host package: ok"
