#!/usr/bin/env bash
# A host package outside the repository that names the crate by path must build
# and use the list macro with a plain `cargo`, nothing else set up.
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
cat > "$pkg/build.rs" <<'RS'
fn main() {
    println!("cargo:rerun-if-changed=env.json");
}
RS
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
out=$(CARGO_TARGET_DIR="$work/target" "${CARGO:-cargo}" run --offline --quiet)
expected="context.log_from_linear_memory@x._ context.obj_cmp@x.0"
if [ "$out" != "$expected" ]; then
  echo "unexpected output: $out (expected: $expected)" >&2
  exit 1
fi
echo "external host package: ok"
