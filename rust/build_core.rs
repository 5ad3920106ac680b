// Compiles the C++ core, with whatever C++ sources a package adds to it, into
// a static archive that cargo links into the package. Shared by the build
// scripts of the macro crate and of the command-line package (each includes
// this file as a module), so that a plain `cargo build` needs nothing but
// Rust and a C++ compiler.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;
use std::thread;

const SOURCE_DIRS: &[&str] = &["src", "xdr"];
const SOURCE_EXTENSIONS: &[&str] = &["cpp", "cc", "cxx"];
const HEADER_EXTENSIONS: &[&str] = &["h", "hpp", "hh", "hxx", "inc", "ipp"];

/// What a package builds: the core under `root` (the repository's top, which
/// holds `src/` and `xdr/`), its own `extra_sources` and `defines`, into
/// `lib<archive>.a`.
pub struct CoreBuild<'a> {
    pub root: &'a Path,
    pub extra_sources: &'a [PathBuf],
    pub defines: &'a [&'a str],
    pub archive: &'a str,
    /// Link with every symbol resolved: a shared object (the macro library)
    /// would otherwise show a missing one only when rustc loads it, as a
    /// baffling "can't find crate". Not with sanitizers, whose runtime the
    /// host process brings.
    pub all_symbols_defined: bool,
}

impl CoreBuild<'_> {
    /// Compiles, archives and tells cargo to link the archive and the C++ runtime.
    pub fn run(&self) {
        let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("cargo sets OUT_DIR"));
        for var in &["CXX", "CXXFLAGS", "AR", "CXXSTDLIB"] {
            println!("cargo:rerun-if-env-changed={}", var);
        }

        let mut sources = Vec::new();
        for dir in SOURCE_DIRS {
            let dir = self.root.join(dir);
            if !dir.is_dir() {
                continue;
            }
            // Every directory too: a new source file changes only its own
            // directory's modification time.
            let mut files = Vec::new();
            collect_files(&dir, &mut files);
            for file in files {
                match extension(&file) {
                    Some(ext) if SOURCE_EXTENSIONS.contains(&ext.as_str()) => {
                        println!("cargo:rerun-if-changed={}", file.display());
                        sources.push(file);
                    }
                    Some(ext) if HEADER_EXTENSIONS.contains(&ext.as_str()) => {
                        println!("cargo:rerun-if-changed={}", file.display());
                    }
                    _ => {}
                }
            }
        }
        if sources.is_empty() {
            fail(&format!("no C++ sources found under {}/src", self.root.display()));
        }
        sources.sort();
        for extra in self.extra_sources {
            println!("cargo:rerun-if-changed={}", extra.display());
            sources.push(extra.clone());
        }

        let cxx = env::var_os("CXX").filter(|v| !v.is_empty()).unwrap_or_else(|| OsString::from("c++"));
        let mut flags: Vec<String> = vec!["-std=c++20".into(), "-O2".into(), "-fPIC".into()];
        flags.push(format!("-I{}", self.root.join("src").display()));
        flags.push(format!("-I{}", self.root.display()));
        flags.extend(self.defines.iter().map(|d| d.to_string()));
        if let Ok(extra) = env::var("CXXFLAGS") {
            flags.extend(extra.split_whitespace().map(String::from));
        }

        let obj_dir = out_dir.join("obj");
        fs::create_dir_all(&obj_dir).unwrap_or_else(|e| fail(&format!("cannot create {}: {}", obj_dir.display(), e)));
        let objects: Vec<PathBuf> = sources
            .iter()
            .enumerate()
            .map(|(i, src)| obj_dir.join(object_name(i, self.root, src)))
            .collect();

        compile_all(&cxx, &flags, &sources, &objects);

        let archive = out_dir.join(format!("lib{}.a", self.archive));
        let _ = fs::remove_file(&archive);
        let ar = env::var_os("AR").filter(|v| !v.is_empty()).unwrap_or_else(|| OsString::from("ar"));
        let mut cmd = Command::new(&ar);
        cmd.arg("crs").arg(&archive).args(&objects);
        run_tool(&mut cmd, &format!("archiving the C++ core with `{}`", ar.to_string_lossy()));

        println!("cargo:rustc-link-search=native={}", out_dir.display());
        println!("cargo:rustc-link-lib=static={}", self.archive);
        if let Some(runtime) = cxx_runtime() {
            println!("cargo:rustc-link-lib={}", runtime);
        }
        let sanitized = flags.iter().any(|f| f.starts_with("-fsanitize"));
        if self.all_symbols_defined && !sanitized && env::var("CARGO_CFG_TARGET_OS").map_or(false, |os| os == "linux") {
            println!("cargo:rustc-link-arg=-Wl,-z,defs");
        }
    }
}

/// The C++ runtime library of the target platform; `CXXSTDLIB` overrides it
/// (empty: link none, for toolchains that bring their own).
fn cxx_runtime() -> Option<String> {
    if let Ok(lib) = env::var("CXXSTDLIB") {
        return if lib.is_empty() { None } else { Some(lib) };
    }
    let os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    let target_env = env::var("CARGO_CFG_TARGET_ENV").unwrap_or_default();
    match os.as_str() {
        "macos" | "ios" | "freebsd" | "openbsd" | "netbsd" | "dragonfly" => Some("c++".into()),
        "windows" if target_env == "msvc" => None,
        _ => Some("stdc++".into()),
    }
}

fn compile_all(cxx: &OsString, flags: &[String], sources: &[PathBuf], objects: &[PathBuf]) {
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .or_else(|| thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
        .min(sources.len());
    let next = AtomicUsize::new(0);
    let failures: Mutex<Vec<(PathBuf, String)>> = Mutex::new(Vec::new());
    thread::scope(|scope| {
        for _ in 0..jobs {
            scope.spawn(|| loop {
                let i = next.fetch_add(1, Ordering::SeqCst);
                if i >= sources.len() {
                    break;
                }
                let mut cmd = Command::new(cxx);
                cmd.args(flags).arg("-c").arg(&sources[i]).arg("-o").arg(&objects[i]);
                match cmd.output() {
                    Ok(out) if out.status.success() => {
                        // Warnings stay visible with `cargo build -vv`.
                        print_output(&out);
                    }
                    Ok(out) => {
                        let text = format!(
                            "running: {:?}\n{}{}",
                            cmd,
                            String::from_utf8_lossy(&out.stdout),
                            String::from_utf8_lossy(&out.stderr)
                        );
                        failures.lock().unwrap().push((sources[i].clone(), text));
                    }
                    Err(e) => {
                        let text = format!("cannot run the C++ compiler `{}`: {} (set CXX to a C++20 compiler)", cxx.to_string_lossy(), e);
                        failures.lock().unwrap().push((sources[i].clone(), text));
                    }
                }
            });
        }
    });
    let mut failures = failures.into_inner().unwrap();
    if failures.is_empty() {
        return;
    }
    failures.sort_by(|a, b| a.0.cmp(&b.0));
    for (source, text) in &failures {
        eprintln!("--- {} ---\n{}", source.display(), text);
    }
    let names: Vec<String> = failures.iter().map(|(s, _)| s.display().to_string()).collect();
    fail(&format!(
        "the C++ compiler `{}` failed on {} file(s) of the core: {} (its output is above)",
        cxx.to_string_lossy(),
        names.len(),
        names.join(", ")
    ));
}

fn run_tool(cmd: &mut Command, what: &str) {
    match cmd.output() {
        Ok(out) if out.status.success() => print_output(&out),
        Ok(out) => {
            print_output(&out);
            fail(&format!("{} failed with {}", what, out.status));
        }
        Err(e) => fail(&format!("{}: cannot run it: {}", what, e)),
    }
}

fn print_output(out: &Output) {
    let text = format!("{}{}", String::from_utf8_lossy(&out.stdout), String::from_utf8_lossy(&out.stderr));
    for line in text.lines() {
        eprintln!("{}", line);
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: building the C++ core of kavrin-env-macros failed: {}", message);
    std::process::exit(1);
}

fn collect_files(dir: &Path, out: &mut Vec<PathBuf>) {
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(e) => fail(&format!("cannot read {}: {}", dir.display(), e)),
    };
    println!("cargo:rerun-if-changed={}", dir.display());
    for entry in entries {
        let path = match entry {
            Ok(entry) => entry.path(),
            Err(e) => fail(&format!("cannot read {}: {}", dir.display(), e)),
        };
        if path.is_dir() {
            collect_files(&path, out);
        } else {
            out.push(path);
        }
    }
}

fn extension(path: &Path) -> Option<String> {
    path.extension().and_then(|e| e.to_str()).map(|e| e.to_ascii_lowercase())
}

/// `src/tokens/lexer.cpp` becomes `007-src_tokens_lexer.cpp.o`: the index keeps
/// names unique where flattening the path would not.
fn object_name(index: usize, root: &Path, source: &Path) -> String {
    let rel = source.strip_prefix(root).unwrap_or(source);
    let mut name = format!("{:03}-", index);
    name += &rel
        .to_string_lossy()
        .chars()
        .map(|c| if c.is_ascii_alphanumeric() || c == '.' || c == '-' { c } else { '_' })
        .collect::<String>();
    name.push_str(".o");
    name
}
