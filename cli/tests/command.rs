//! The cargo-built command does what the CMake-built one does (the C++ tests
//! hold the details): it expands the demo's list macro, lints its file, and
//! keeps the exit statuses.

use std::fs::OpenOptions;
use std::path::PathBuf;
use std::process::{Command, Output, Stdio};

fn command() -> Command {
    let mut cmd = Command::new(env!("CARGO_BIN_EXE_kavrin-env-macros"));
    cmd.env_remove("CARGO_MANIFEST_DIR");
    cmd
}

fn demo() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("../examples/demo")
}

fn run(args: &[&str]) -> Output {
    command().args(args).output().expect("the command runs")
}

fn text(bytes: &[u8]) -> &str {
    std::str::from_utf8(bytes).expect("UTF-8 output")
}

#[test]
fn expands_the_demo_list_macro() {
    let demo = demo();
    let out = run(&["expand", "--manifest-dir", demo.to_str().unwrap(), "generate_call_macro_with_all_host_functions", "\"env.json\""]);
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stderr));
    let expansion = text(&out.stdout);
    assert!(expansion.starts_with("#[doc(hidden)]\n#[macro_export]\nmacro_rules! _call_macro_with_all_host_functions {"), "{}", expansion);
    assert!(expansion.contains("mod context \"x\""), "{}", expansion);
    assert!(expansion.contains("pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;"), "{}", expansion);
    // Last, the item that makes rustc track the file.
    let tracking = format!("include_bytes!({:?});", demo.join("env.json").to_str().unwrap());
    let last = expansion.trim_end().lines().last().unwrap_or("");
    assert!(last.starts_with("const _: &") && last.ends_with(&tracking), "{}", last);
}

#[test]
fn exit_statuses() {
    let demo_file = demo().join("env.json");
    let missing = demo().join("missing.json");
    let cases: &[(&[&str], i32)] = &[
        (&["check", demo_file.to_str().unwrap()], 0),
        (&["check", missing.to_str().unwrap()], 1),
        (&["expand", "generate_call_macro_with_all_host_functions", "\"missing.json\""], 101),
        (&["expand", "generate_env_meta_consts", "--", "-1"], 1),
        (&["expand"], 2),
        (&["check"], 2),
        (&["--help"], 0),
    ];
    for (args, status) in cases {
        let out = run(args);
        assert_eq!(out.status.code(), Some(*status), "{:?}: {}", args, text(&out.stderr));
    }
}

#[test]
fn a_full_disk_is_reported_as_such() {
    let full = OpenOptions::new().write(true).open("/dev/full").expect("/dev/full");
    let out = command().arg("--help").stdout(Stdio::from(full)).stderr(Stdio::piped()).output().expect("the command runs");
    assert_eq!(out.status.code(), Some(74));
    assert_eq!(text(&out.stderr), "error: cannot write to standard output: No space left on device (os error 28)\n");
}
