// The names of the interface file are letters of Unicode 16.0 and 17.0; an
// older rustc does not take them even in its own source, so the module that
// uses them is compiled only where rustc does. (Included through OUT_DIR
// rather than behind a cfg, which some versions would warn about.)

use std::env;
use std::fs;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    println!("cargo:rerun-if-changed=build.rs");
    let out = PathBuf::from(env::var_os("OUT_DIR").expect("cargo sets OUT_DIR"));
    let probe = out.join("probe.rs");
    fs::write(&probe, "pub fn \u{10D50}\u{10940}() {}\n").expect("cannot write the probe");
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let accepted = Command::new(rustc)
        .args(["--edition", "2021", "--crate-type", "lib", "--emit", "metadata", "--crate-name", "probe", "--out-dir"])
        .arg(&out)
        .arg(&probe)
        .output()
        .map_or(false, |o| o.status.success());
    let names = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR")).join("src/names.rs");
    let module = if accepted { format!("#[path = {:?}]\npub mod names;\n", names.display().to_string()) } else { String::new() };
    fs::write(out.join("names_module.rs"), module).expect("cannot write the module declaration");
}
