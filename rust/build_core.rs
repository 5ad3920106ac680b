// Compiles the C++ core, with whatever C++ sources a package adds to it, into
// a static archive that cargo links into the package. Shared by the build
// scripts of the macro crate and of the command-line package (each includes
// this file as a module), so that a plain `cargo build` needs nothing but
// Rust and a C++ compiler.
//
// The build sits on the critical path of every host package's build, so the
// units are compiled as a few unity files (one compiler run parses the
// standard headers once for many units), about equal in work so that two
// cores finish together, and only the units the package uses.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Output, Stdio};

/// The units that the macros use: the token model, JSON reading and emitting
/// text, which hold the loops of every expansion; the entry points and the
/// generators; and what runs rarely (the lexer, which reads each template
/// once per process, the XDR writer of one constant, and the reference JSON
/// reader, which only reads what the common form does not).
pub const MACRO_UNITS: &[&[&str]] = &[
    &[
        "src/tokens/tokens.cpp",
        "src/tokens/literal.cpp",
        "src/json/document.cpp",
        "src/emit/code.cpp",
        "src/emit/template.cpp",
    ],
    &[
        "src/lib.cpp",
        "src/ffi.cpp",
        "src/path.cpp",
        "src/export_names.cpp",
        "src/call_macro_with_all_host_functions.cpp",
        "src/synth_wasm_expr_type.cpp",
        "src/synth_dispatch_host_fn_tests.cpp",
        "src/synth_linear_memory_tests.cpp",
    ],
    &[
        "src/tokens/lexer.cpp",
        "xdr/xdr.cpp",
        "src/json/cursor.cpp",
        "src/json/reader.cpp",
        "src/json/rust_text.cpp",
        "src/json/schema.cpp",
    ],
];

/// MACRO_UNITS as the profile compiles them: two unity groups of about equal
/// compile time at their optimization levels (`unit_opt`), so that two cores
/// finish together; the rare units go where they even the two out. The
/// first takes the reference reader's text and schema helpers, and in dev,
/// where it is compiled at -O1, the lexer too; the second, at -Og, the
/// rest: the reference reader, the XDR writer and, in release, the lexer.
pub fn macro_units() -> Vec<Vec<&'static str>> {
    let mut first = MACRO_UNITS[0].to_vec();
    let mut second = MACRO_UNITS[1].to_vec();
    let rare_to_first: &[&str] = if is_release() {
        &["src/json/rust_text.cpp", "src/json/schema.cpp"]
    } else {
        &["src/tokens/lexer.cpp", "src/json/rust_text.cpp", "src/json/schema.cpp"]
    };
    for unit in MACRO_UNITS[2] {
        if rare_to_first.contains(unit) {
            first.push(unit);
        } else {
            second.push(unit);
        }
    }
    vec![first, second]
}

fn is_release() -> bool {
    env::var("PROFILE").map_or(false, |p| p == "release")
}

/// The units that only the command uses: the linter, the pretty printer and
/// the reading of generated code back into tokens.
pub const COMMAND_UNITS: &[&str] = &[
    "src/lint.cpp",
    "src/json/located.cpp",
    "src/tokens/printer.cpp",
    "src/read_back.cpp",
];

const SOURCE_DIRS: &[&str] = &["src", "xdr"];
const SOURCE_EXTENSIONS: &[&str] = &["cpp", "cc", "cxx"];
const HEADER_EXTENSIONS: &[&str] = &["h", "hpp", "hh", "hxx", "inc", "ipp"];

/// What a package builds: the core under `root` (the repository's top, which
/// holds `src/` and `xdr/`) as `groups` of units relative to it, its own
/// `extra_sources` and `defines`, into `lib<archive>.a`.
pub struct CoreBuild<'a> {
    pub root: &'a Path,
    pub groups: &'a [Vec<&'a str>],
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
        self.watch_sources();

        let cxx = Compiler::from_env(env::var_os("CXX"), |p| p.is_file());
        let mut flags: Vec<String> = vec!["-std=c++20".into(), "-fPIC".into()];
        flags.push(format!("-I{}", self.root.join("src").display()));
        flags.push(format!("-I{}", self.root.display()));
        flags.extend(self.defines.iter().map(|d| d.to_string()));
        let user_flags: Vec<String> = env::var("CXXFLAGS").map(|f| f.split_whitespace().map(String::from).collect()).unwrap_or_default();

        // One unity file per group; the package's own sources on their own.
        let mut jobs: Vec<Job> = Vec::new();
        for (i, group) in self.groups.iter().enumerate() {
            let unity = out_dir.join(format!("core-{}.cpp", i));
            let mut text = String::from("// Generated by rust/build_core.rs: units compiled together.\n");
            for unit in group.iter() {
                text += &format!("#include \"{}\"\n", self.root.join(unit).display());
            }
            write_if_changed(&unity, &text);
            jobs.push(Job { source: unity, object: out_dir.join(format!("core-{}.o", i)), opt: unit_opt(i) });
        }
        for (i, extra) in self.extra_sources.iter().enumerate() {
            println!("cargo:rerun-if-changed={}", extra.display());
            jobs.push(Job { source: extra.clone(), object: out_dir.join(format!("extra-{}.o", i)), opt: &["-O1"] });
        }

        compile_all(&cxx, &flags, &user_flags, &jobs);

        let archive = out_dir.join(format!("lib{}.a", self.archive));
        let _ = fs::remove_file(&archive);
        let ar = env::var_os("AR").filter(|v| !v.is_empty()).unwrap_or_else(|| OsString::from("ar"));
        let mut cmd = Command::new(&ar);
        cmd.arg("crs").arg(&archive).args(jobs.iter().map(|j| &j.object));
        run_tool(&mut cmd, &format!("archiving the C++ core with `{}`", ar.to_string_lossy()));

        println!("cargo:rustc-link-search=native={}", out_dir.display());
        println!("cargo:rustc-link-lib=static={}", self.archive);
        if let Some(runtime) = cxx_runtime() {
            println!("cargo:rustc-link-lib={}", runtime);
        }
        let sanitized = user_flags.iter().any(|f| f.starts_with("-fsanitize"));
        if self.all_symbols_defined && !sanitized && env::var("CARGO_CFG_TARGET_OS").map_or(false, |os| os == "linux") {
            println!("cargo:rustc-link-arg=-Wl,-z,defs");
        }
    }

    /// Every source and header, so that a change rebuilds; and a source that
    /// is in no list fails the build, rather than going uncompiled.
    fn watch_sources(&self) {
        let mut listed: Vec<PathBuf> = self.groups.iter().flat_map(|g| g.iter()).map(|u| self.root.join(u)).collect();
        listed.extend(COMMAND_UNITS.iter().map(|u| self.root.join(u)));
        let mut unlisted = Vec::new();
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
                        if !listed.contains(&file) {
                            unlisted.push(file);
                        }
                    }
                    Some(ext) if HEADER_EXTENSIONS.contains(&ext.as_str()) => {
                        println!("cargo:rerun-if-changed={}", file.display());
                    }
                    _ => {}
                }
            }
        }
        if !unlisted.is_empty() {
            let names: Vec<String> = unlisted.iter().map(|f| f.display().to_string()).collect();
            fail(&format!(
                "C++ source(s) in neither MACRO_UNITS nor COMMAND_UNITS of rust/build_core.rs: {}",
                names.join(", ")
            ));
        }
    }
}

/// Optimization per group and profile. The reading and emitting group holds
/// the loops that every expansion runs, so it is optimized in every profile
/// (a debug build is where most builds of a host package happen). The entry
/// points and generators call into it, at -Og in every profile: it compiles
/// a fifth faster than -O1, and the few steps that a generator takes for
/// every function are written to be inlined at -Og too (the release
/// expansions took within 2 percent of the instructions they took with the
/// generators at -O1, for a fifth less of the slower group's compile). At
/// -Og each function a generator passes as a hole's writer stays a call of
/// its own, so functions called once are inlined as -O1 does: expansions
/// about a tenth faster, and less to compile. In release the first group
/// leaves out three passes of -O2 that take a sixth of its compile and gave
/// its loops nothing measurable (global common subexpressions, the second
/// scheduling, the "expensive" extras): the same expansions within one
/// percent of instructions, the same cycles. (Clang has no such flags and
/// takes -Og as -O1; the warning that it ignores them is silenced.) The
/// command's own units are at -O1.
fn unit_opt(group: usize) -> &'static [&'static str] {
    match (group, is_release()) {
        (0, true) => &[
            "-O2",
            "-fno-gcse",
            "-fno-schedule-insns2",
            "-fno-expensive-optimizations",
            "-Wno-ignored-optimization-argument",
        ],
        (1, _) => &["-Og", "-finline-functions-called-once", "-Wno-ignored-optimization-argument"],
        _ => &["-O1"],
    }
}

struct Job {
    source: PathBuf,
    object: PathBuf,
    opt: &'static [&'static str],
}

fn write_if_changed(path: &Path, text: &str) {
    if fs::read_to_string(path).map_or(false, |old| old == text) {
        return;
    }
    fs::write(path, text).unwrap_or_else(|e| fail(&format!("cannot write {}: {}", path.display(), e)));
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

/// The C++ compiler as `CXX` names it (`c++` when unset or empty): the path
/// of a compiler, or a command whose first word is the program and whose
/// other words come first among its arguments, as with a compiler launcher
/// (`ccache c++`, `sccache clang++`) or a compiler and its target
/// (`g++ -m32`). A value that names an existing file is that one path,
/// spaces and all.
struct Compiler {
    program: OsString,
    args: Vec<OsString>,
    shown: String,
}

impl Compiler {
    fn from_env(value: Option<OsString>, is_file: impl Fn(&Path) -> bool) -> Compiler {
        let value = value.filter(|v| !v.is_empty()).unwrap_or_else(|| OsString::from("c++"));
        let shown = value.to_string_lossy().into_owned();
        let words: Vec<&str> = match value.to_str() {
            Some(text) if !is_file(Path::new(&value)) => text.split_whitespace().collect(),
            _ => Vec::new(),
        };
        if words.len() < 2 {
            let program = words.first().map_or(value.clone(), OsString::from);
            return Compiler { program, args: Vec::new(), shown };
        }
        Compiler { program: words[0].into(), args: words[1..].iter().map(OsString::from).collect(), shown }
    }

    fn command(&self) -> Command {
        let mut cmd = Command::new(&self.program);
        cmd.args(&self.args);
        cmd
    }
}

/// Runs the compiler on every job, at most NUM_JOBS at once, largest first.
fn compile_all(cxx: &Compiler, flags: &[String], user_flags: &[String], jobs: &[Job]) {
    let limit = env::var("NUM_JOBS").ok().and_then(|n| n.parse::<usize>().ok()).unwrap_or(1).max(1);
    let mut failures: Vec<(PathBuf, String)> = Vec::new();
    let mut running: Vec<(usize, Command, Child)> = Vec::new();
    let mut next = 0;
    while next < jobs.len() || !running.is_empty() {
        while next < jobs.len() && running.len() < limit {
            let job = &jobs[next];
            let mut cmd = cxx.command();
            // The user's flags come last, so that they win.
            cmd.args(job.opt).args(flags).args(user_flags).arg("-c").arg(&job.source).arg("-o").arg(&job.object);
            cmd.stdout(Stdio::piped()).stderr(Stdio::piped());
            match cmd.spawn() {
                Ok(child) => running.push((next, cmd, child)),
                Err(e) => failures.push((
                    job.source.clone(),
                    format!("cannot run the C++ compiler `{}`: {} (set CXX to a C++20 compiler)", cxx.shown, e),
                )),
            }
            next += 1;
        }
        if running.is_empty() {
            continue;
        }
        // The first still running is waited for; the others go on meanwhile.
        let (i, cmd, child) = running.remove(0);
        match child.wait_with_output() {
            // Warnings stay visible with `cargo build -vv`.
            Ok(out) if out.status.success() => print_output(&out),
            Ok(out) => failures.push((
                jobs[i].source.clone(),
                format!("running: {:?}\n{}{}", cmd, String::from_utf8_lossy(&out.stdout), String::from_utf8_lossy(&out.stderr)),
            )),
            Err(e) => failures.push((jobs[i].source.clone(), format!("waiting for the C++ compiler: {}", e))),
        }
    }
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
        cxx.shown,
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

#[cfg(test)]
mod tests {
    use super::Compiler;
    use std::ffi::OsString;
    use std::path::Path;

    fn words(value: Option<&str>, existing: &[&str]) -> (String, Vec<String>) {
        let c = Compiler::from_env(value.map(OsString::from), |p: &Path| existing.iter().any(|e| Path::new(e) == p));
        let program = c.program.to_string_lossy().into_owned();
        (program, c.args.iter().map(|a| a.to_string_lossy().into_owned()).collect())
    }

    #[test]
    fn the_compiler_is_a_path_or_a_command_line() {
        let none: &[&str] = &[];
        let cases: &[(Option<&str>, &[&str], &str, &[&str])] = &[
            (None, none, "c++", &[]),
            (Some(""), none, "c++", &[]),
            (Some("g++-12"), none, "g++-12", &[]),
            (Some("  clang++ "), none, "clang++", &[]),
            (Some("ccache c++"), none, "ccache", &["c++"]),
            (Some("sccache  clang++  -m64"), none, "sccache", &["clang++", "-m64"]),
            // A file of that name is the compiler, whatever its spaces.
            (Some("/opt/my tools/g++"), &["/opt/my tools/g++"], "/opt/my tools/g++", &[]),
            (Some("/opt/my tools/g++"), none, "/opt/my", &["tools/g++"]),
        ];
        for (value, existing, program, args) in cases {
            let (p, a) = words(*value, existing);
            assert_eq!((p.as_str(), a.iter().map(String::as_str).collect::<Vec<_>>()), (*program, args.to_vec()), "CXX={:?}", value);
        }
    }
}
