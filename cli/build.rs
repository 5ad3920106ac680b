// Compiles the C++ core, the units only the command uses and the command
// itself (main.cpp, without its own `main`) with the build step of the macro crate.

#[path = "../rust/build_core.rs"]
mod build_core;

use std::env;
use std::path::PathBuf;

fn main() {
    let cli = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR"));
    let root = cli.parent().expect("the command's package lies in the repository").to_path_buf();
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-changed={}", root.join("rust/build_core.rs").display());

    let mut groups = build_core::macro_units();
    groups.push(build_core::COMMAND_UNITS.to_vec());
    build_core::CoreBuild {
        root: &root,
        groups: &groups,
        extra_sources: &[cli.join("main.cpp")],
        defines: &["-DKEM_CLI_NO_MAIN"],
        archive: "kavrin_env_macros_cli",
        // An executable is linked with every symbol resolved anyway.
        all_symbols_defined: false,
    }
    .run();
}
