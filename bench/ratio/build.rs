// The core as the macro crate builds it, with the same build step.

#[path = "../../rust/build_core.rs"]
mod build_core;

use std::env;
use std::path::PathBuf;

fn main() {
    let here = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR"));
    let root = here.join("../..").canonicalize().expect("the repository holds this package");
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", root.join("rust/build_core.rs").display());
    build_core::CoreBuild {
        root: &root,
        groups: &build_core::macro_units(),
        extra_sources: &[],
        defines: &[],
        archive: "kem_ratio_core",
        all_symbols_defined: true,
    }
    .run();
}
