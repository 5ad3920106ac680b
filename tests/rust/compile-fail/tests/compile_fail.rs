//! Compiles every snippet of `cases/` against the macro library of this test
//! run and compares rustc's errors with the ones the snippet expects.

use kem_compile_fail::{compare, parse_case, parse_errors};
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;
use std::thread;

const CRATE: &str = env!("CARGO_MANIFEST_DIR");

/// The newest build of the macro library beside this test binary: cargo has
/// just built or checked it, as a dev-dependency of this package.
fn macro_library(deps: &Path) -> PathBuf {
    let prefix = format!("{}kavrin_env_macros-", std::env::consts::DLL_PREFIX);
    let suffix = std::env::consts::DLL_SUFFIX;
    let newest = fs::read_dir(deps)
        .unwrap()
        .filter_map(|e| e.ok())
        .filter(|e| {
            let name = e.file_name().to_string_lossy().into_owned();
            name.starts_with(&prefix) && name.ends_with(suffix)
        })
        .filter_map(|e| Some((e.metadata().ok()?.modified().ok()?, e.path())))
        .max();
    match newest {
        Some((_, path)) => path,
        None => panic!("no {}*{} in {}", prefix, suffix, deps.display()),
    }
}

/// The committed fixtures, plus the ones too large to commit.
fn fixture_dir() -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("compile-fail-fixtures");
    fs::create_dir_all(&dir).unwrap();
    for entry in fs::read_dir(Path::new(CRATE).join("fixtures")).unwrap() {
        let entry = entry.unwrap();
        fs::copy(entry.path(), dir.join(entry.file_name())).unwrap();
    }
    fs::write(dir.join("too-many.json"), module_file(4033)).unwrap();
    fs::write(dir.join("at-limit.json"), module_file(4032)).unwrap();
    // A FIFO that nobody writes to, and 3 GiB of NULs (sparse, so cheap to make).
    let fifo = dir.join("fifo.json");
    let _ = fs::remove_file(&fifo);
    let made = Command::new("mkfifo").arg(&fifo).status();
    assert!(made.map_or(false, |s| s.success()), "cannot make the FIFO {}", fifo.display());
    fs::File::create(dir.join("sparse.json")).unwrap().set_len(3 << 30).unwrap();
    dir
}

/// One module of `n` functions, exported in the expected sequence.
fn module_file(n: usize) -> String {
    let alphabet: Vec<char> = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ".chars().collect();
    let mut exports: Vec<String> = alphabet.iter().map(|c| c.to_string()).collect();
    for a in &alphabet {
        for b in &alphabet {
            exports.push(format!("{}{}", a, b));
        }
    }
    let functions: Vec<String> = (0..n)
        .map(|i| {
            // Past the limit no name is right; the count alone must fail.
            let export = exports.get(i).map_or("_", |s| s.as_str());
            format!(r#"{{"export": "{}", "name": "f{}", "args": [], "return": "Void"}}"#, export, i)
        })
        .collect();
    format!("{{\"modules\": [{{\"name\": \"big\", \"export\": \"b\", \"functions\": [\n{}\n]}}]}}\n", functions.join(",\n"))
}

fn run_case(rustc: &str, library: &Path, deps: &Path, fixtures: &Path, out: &Path, case_path: &Path) -> Result<(), String> {
    let source = fs::read_to_string(case_path).unwrap();
    let case = parse_case(&source)?;
    let stem = case_path.file_stem().unwrap().to_string_lossy().into_owned();
    let out_dir = out.join(&stem);
    fs::create_dir_all(&out_dir).unwrap();
    let mut cmd = Command::new(rustc);
    cmd.args(["--edition", "2021", "--crate-type", "lib", "--error-format=json", "--emit=metadata"])
        .arg("--crate-name")
        .arg(format!("case_{}", stem.replace('-', "_")))
        .arg("--out-dir")
        .arg(&out_dir)
        .arg("-L")
        .arg(format!("dependency={}", deps.display()))
        .arg("--extern")
        .arg(format!("kavrin_env_macros={}", library.display()))
        .arg(case_path)
        .env("CARGO_MANIFEST_DIR", fixtures);
    for var in &case.unset_env {
        cmd.env_remove(var);
    }
    let output = cmd.output().map_err(|e| format!("cannot run {}: {}", rustc, e))?;
    let stderr = String::from_utf8_lossy(&output.stderr);
    let errors = parse_errors(&stderr)?;
    compare(&case.expected, &errors)?;
    if case.expected.is_empty() != output.status.success() {
        return Err(format!("rustc exited with {} and these errors:\n{}", output.status, stderr));
    }
    Ok(())
}

#[test]
fn snippets_give_the_expected_errors() {
    let rustc = env!("KEM_RUSTC");
    let exe = std::env::current_exe().unwrap();
    let deps = exe.parent().unwrap().to_path_buf();
    let library = macro_library(&deps);
    let fixtures = fixture_dir();
    let out = Path::new(env!("CARGO_TARGET_TMPDIR")).join("compile-fail-out");

    let mut cases: Vec<PathBuf> = fs::read_dir(Path::new(CRATE).join("cases"))
        .unwrap()
        .map(|e| e.unwrap().path())
        .filter(|p| p.extension().map_or(false, |e| e == "rs"))
        .collect();
    cases.sort();
    assert!(!cases.is_empty());

    let results: Vec<(PathBuf, Result<(), String>)> = thread::scope(|scope| {
        let handles: Vec<_> = cases
            .iter()
            .map(|case| {
                let (library, deps, fixtures, out) = (&library, &deps, &fixtures, &out);
                scope.spawn(move || (case.clone(), run_case(rustc, library, deps, fixtures, out, case)))
            })
            .collect();
        handles.into_iter().map(|h| h.join().unwrap()).collect()
    });

    let failures: Vec<String> = results
        .iter()
        .filter_map(|(path, result)| result.as_ref().err().map(|e| format!("--- {}\n{}", path.display(), e)))
        .collect();
    assert!(
        failures.is_empty(),
        "{} of {} snippets failed (macro library {}):\n{}",
        failures.len(),
        cases.len(),
        library.display(),
        failures.join("\n")
    );
}
