//! `measure!()` times, inside rustc, each macro's expansion by the core
//! through the adapter that the macro crate uses, beside rustc's own
//! `TokenStream::from_str` of the text it returns: the floor that no
//! implementation of the macros can go under. What it measures comes from
//! the environment (bench/ratio.sh sets it):
//!
//! - `KEM_RATIO_FILES`: interface files, separated by spaces (absolute paths)
//! - `KEM_RATIO_RUNS`: timed runs per macro and file (5); the best times are
//!   shown, their ratio, and the median of each run's own ratio
//! - `KEM_RATIO_PEAK`: a command `CMD MACRO_NUMBER FILE` that expands once in a
//!   process of its own and prints `peak_kib=N`; the peak column stays empty
//!   without it
//! - `KEM_RATIO_LABEL`: a word for the heading (the profile)
//!
//! The report goes to standard error; the macro expands to nothing.

extern crate proc_macro;

#[path = "../../../rust/adapter.rs"]
#[allow(dead_code)]
mod adapter;

use adapter::{Macro, Segment};
use proc_macro::{Literal, TokenStream, TokenTree};
use std::env;
use std::fmt::Write as _;
use std::process::Command;
use std::time::{Duration, Instant};

const MACROS: &[(Macro, &str)] = &[
    (Macro::CallMacroWithAllHostFunctions, "list"),
    (Macro::SynthWasmExprType, "synth_expr"),
    (Macro::SynthDispatchHostFnTests, "dispatch"),
    (Macro::LinearMemoryHostFnTests, "linear_memory"),
];

struct Row {
    path: String,
    file: String,
    functions: usize,
    which: Macro,
    name: &'static str,
    output: usize,
    core: Duration,
    lex: Duration,
    // Each run's core time over its own from_str time: the two are taken one
    // right after the other, so a machine that speeds up or slows down
    // between runs weighs on both alike.
    paired: Vec<f64>,
    peak_kib: Option<u64>,
}

impl Row {
    fn median_paired(&self) -> f64 {
        let mut r = self.paired.clone();
        r.sort_by(|a, b| a.total_cmp(b));
        match r.len() {
            0 => f64::NAN,
            n if n % 2 == 1 => r[n / 2],
            n => (r[n / 2 - 1] + r[n / 2]) / 2.0,
        }
    }
}

#[proc_macro]
pub fn measure(_input: TokenStream) -> TokenStream {
    let files: Vec<String> = env::var("KEM_RATIO_FILES").unwrap_or_default().split_whitespace().map(String::from).collect();
    let runs: usize = env::var("KEM_RATIO_RUNS").ok().and_then(|r| r.parse().ok()).unwrap_or(5).max(1);
    let peak_tool = env::var("KEM_RATIO_PEAK").ok().filter(|p| !p.is_empty());
    let label = env::var("KEM_RATIO_LABEL").unwrap_or_default();

    let mut rows = Vec::new();
    for file in &files {
        let bytes = std::fs::read(file).unwrap_or_else(|e| panic!("cannot read {}: {}", file, e));
        let functions = count(&bytes, b"\"args\":");
        let short = file.rsplit('/').next().unwrap_or(file).to_string();
        for &(which, name) in MACROS {
            rows.push(Row {
                path: file.clone(),
                file: short.clone(),
                functions,
                which,
                name,
                output: 0,
                core: Duration::MAX,
                lex: Duration::MAX,
                paired: Vec::new(),
                peak_kib: None,
            });
        }
    }
    // Each run goes over every file and macro in turn, so that a machine
    // that slows down or speeds up meanwhile weighs on all rows alike and
    // the cost per function of two files compares.
    for run in 0..=runs {
        for row in rows.iter_mut() {
            let (output, core, lex) = measure_one(row.which, &row.path);
            row.output = output;
            if run > 0 {
                row.core = row.core.min(core);
                row.lex = row.lex.min(lex);
                row.paired.push(core.as_secs_f64() / lex.as_secs_f64());
            }
        }
    }
    if let Some(tool) = &peak_tool {
        for row in rows.iter_mut() {
            row.peak_kib = peak(tool, row.which, &row.path);
        }
    }
    eprint!("{}", report(&label, runs, &rows));
    TokenStream::new()
}

fn path_literal(file: &str) -> TokenStream {
    TokenStream::from(TokenTree::Literal(Literal::string(file)))
}

/// One expansion: the output's size, the core's time and `from_str`'s. The
/// first run of all only warms caches and the allocators.
fn measure_one(which: Macro, file: &str) -> (usize, Duration, Duration) {
    let input = path_literal(file);
    let start = Instant::now();
    let expansion = adapter::call_core(which, input);
    let segments = expansion.segments();
    let core = start.elapsed();

    let mut lex = Duration::ZERO;
    let mut bytes = 0;
    let mut lexed = Vec::new();
    for segment in &segments {
        match segment {
            Segment::Code(text) => {
                bytes += text.len();
                let start = Instant::now();
                lexed.push(adapter::code_tokens(text));
                lex += start.elapsed();
            }
            Segment::CompileError(message, _) => panic!("{}: {}", file, message),
        }
    }
    drop(lexed);
    drop(segments);
    let start = Instant::now();
    drop(expansion);
    let core = core + start.elapsed();

    (bytes, core, lex)
}

fn peak(tool: &str, which: Macro, file: &str) -> Option<u64> {
    let out = Command::new(tool).arg((which as u32).to_string()).arg(file).output().ok()?;
    if !out.status.success() {
        eprintln!("{} failed: {}", tool, String::from_utf8_lossy(&out.stderr));
        return None;
    }
    let text = String::from_utf8_lossy(&out.stdout);
    text.split_whitespace().find_map(|w| w.strip_prefix("peak_kib=")).and_then(|n| n.parse().ok())
}

fn count(haystack: &[u8], needle: &[u8]) -> usize {
    haystack.windows(needle.len()).filter(|w| *w == needle).count()
}

fn ms(d: Duration) -> f64 {
    d.as_secs_f64() * 1e3
}

fn mb(bytes: f64) -> f64 {
    bytes / 1e6
}

fn report(label: &str, runs: usize, rows: &[Row]) -> String {
    let mut s = String::new();
    let _ = writeln!(s, "\n== core expansion beside rustc's from_str of its output ({}; best of {} runs)", label, runs);
    let _ = writeln!(s, "ratio: of the best times; paired: the median of each run's own ratio");
    let _ = writeln!(
        s,
        "{:<17} {:>6} {:<13} {:>9} {:>9} {:>10} {:>6} {:>6} {:>9} {:>8} {:>8} {:>8} {:>8}",
        "file", "fns", "macro", "out MB", "core ms", "from_str", "ratio", "paired", "ns/fn", "core/s", "lex/s", "peak MB", "limit"
    );
    for r in rows {
        let out = r.output as f64;
        let peak = r.peak_kib.map(|k| format!("{:.1}", k as f64 * 1024.0 / 1e6)).unwrap_or_else(|| "-".into());
        let _ = writeln!(
            s,
            "{:<17} {:>6} {:<13} {:>9.2} {:>9.2} {:>10.2} {:>6.3} {:>6.3} {:>9.0} {:>7.0}M {:>7.0}M {:>8} {:>8.1}",
            r.file,
            r.functions,
            r.name,
            mb(out),
            ms(r.core),
            ms(r.lex),
            r.core.as_secs_f64() / r.lex.as_secs_f64(),
            r.median_paired(),
            r.core.as_secs_f64() * 1e9 / r.functions.max(1) as f64,
            mb(out) / r.core.as_secs_f64(),
            mb(out) / r.lex.as_secs_f64(),
            peak,
            mb(3.0 * out) + 48.0,
        );
    }
    // How the cost per function grows with the file: each file against the first.
    if let Some(first) = rows.first().map(|r| r.file.clone()) {
        let _ = writeln!(s, "\ncost per function against {}:", first);
        for r in rows.iter().filter(|r| r.file != first) {
            if let Some(base) = rows.iter().find(|b| b.file == first && b.name == r.name) {
                let per = |x: &Row| x.core.as_secs_f64() / x.functions.max(1) as f64;
                let _ = writeln!(s, "  {:<17} {:<13} {:.2}x", r.file, r.name, per(r) / per(base));
            }
        }
    }
    s
}
