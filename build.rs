// Compiles the C++ core into a static archive and links it into the macro
// crate, so that a plain `cargo build` of a dependent package needs nothing but
// Rust and a C++ compiler.

#[path = "rust/build_core.rs"]
mod build_core;

use std::env;
use std::path::PathBuf;

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR"));
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", root.join("rust/build_core.rs").display());

    build_core::CoreBuild {
        root: &root,
        groups: &build_core::macro_units(),
        extra_sources: &[],
        defines: &[],
        archive: "kavrin_env_macros_core",
        all_symbols_defined: true,
    }
    .run();
}
