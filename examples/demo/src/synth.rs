//! The expression synthesizer end to end: `ExprVal` values of this package's
//! interface file, drawn from a seeded byte source and emitted as wasm code.

use arbitrary::{Arbitrary, Error, Unstructured};
use kem_synth_emitter_demo::{emit_function, Emit, ExprVal, FunctionBody, Instr, SplitMix64, HOST_FUNCTIONS};

const DRAWS: usize = 3000;
const SEED: u64 = 0x6b61_7672_696e;

/// Between 8 and 519 bytes: short inputs give small expressions, long ones large.
fn draw_input(source: &mut SplitMix64) -> Vec<u8> {
    let n = 8 + (source.next_u64() % 512) as usize;
    let mut bytes = Vec::with_capacity(n + 8);
    while bytes.len() < n {
        bytes.extend_from_slice(&source.next_u64().to_le_bytes());
    }
    bytes.truncate(n);
    bytes
}

#[derive(Default)]
struct Summary {
    draws: usize,
    succeeded: usize,
    out_of_bytes: usize,
    too_deep: usize,
    instructions: usize,
    locals: usize,
    declared_locals: u64,
    deepest: u32,
    /// Host calls by module, in the order of the file.
    calls_by_module: Vec<(&'static str, usize)>,
    /// A short function with a host call, to show what the code looks like.
    sample: Option<(String, FunctionBody)>,
}

fn synthesize(draws: usize, seed: u64) -> Summary {
    let mut summary = Summary { draws, ..Summary::default() };
    for f in HOST_FUNCTIONS {
        if !summary.calls_by_module.iter().any(|(m, _)| *m == f.module) {
            summary.calls_by_module.push((f.module, 0));
        }
    }
    let mut source = SplitMix64(seed);
    for _ in 0..draws {
        let input = draw_input(&mut source);
        let mut u = Unstructured::new(&input);
        let expr = match ExprVal::arbitrary(&mut u) {
            Ok(expr) => expr,
            Err(Error::NotEnoughData) => {
                summary.out_of_bytes += 1;
                continue;
            }
            Err(Error::TooDeep) => {
                summary.too_deep += 1;
                continue;
            }
            Err(e) => panic!("drawing an ExprVal: {}", e),
        };
        let body = emit_function(&expr);
        if let Err(e) = body.validate() {
            panic!("invalid code for {:?}: {}\n{}", expr, e, body);
        }
        summary.succeeded += 1;
        summary.deepest = summary.deepest.max(u.deepest());
        summary.instructions += body.code.len();
        summary.locals += body.locals.len();
        summary.declared_locals += u64::from(expr.num_locals());
        for (f, n) in body.host_calls() {
            if let Some(entry) = summary.calls_by_module.iter_mut().find(|(m, _)| *m == f.module) {
                entry.1 += n;
            }
        }
        let calls = body.code.iter().filter(|i| matches!(i, Instr::Call(_))).count();
        if summary.sample.is_none() && (2..=3).contains(&calls) {
            summary.sample = Some((format!("{:?}", expr), body));
        }
    }
    summary
}

pub fn print_summary() {
    let s = synthesize(DRAWS, SEED);
    println!("expression synthesizer: {} ExprVal draws from seed {:#x}", s.draws, SEED);
    println!(
        "  succeeded           {:>6}   (the others ran out of bytes: {}, nested too deep: {})",
        s.succeeded, s.out_of_bytes, s.too_deep
    );
    println!("  instructions        {:>6}", s.instructions);
    println!("  locals allocated    {:>6}   (num_locals declared {})", s.locals, s.declared_locals);
    println!("  deepest expression  {:>6} levels", s.deepest);
    println!("  host calls emitted by module:");
    for (module, calls) in &s.calls_by_module {
        println!("    {:<10} {:>6}", module, calls);
    }
    if let Some((expr, body)) = &s.sample {
        println!("  for example {}:", expr);
        for line in body.to_string().lines() {
            println!("    {}", line);
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn the_draws_run_to_the_end() {
        let s = synthesize(DRAWS, SEED);
        assert_eq!(s.succeeded + s.out_of_bytes + s.too_deep, DRAWS);
        assert!(s.succeeded > DRAWS / 10, "only {} of {} draws succeeded", s.succeeded, DRAWS);
        assert!(s.locals as u64 <= s.declared_locals);
        let calls: usize = s.calls_by_module.iter().map(|(_, n)| n).sum();
        assert!(calls > s.succeeded, "{} calls in {} expressions", calls, s.succeeded);
        assert!(s.sample.is_some());
        // The same seed, the same expressions.
        let again = synthesize(DRAWS, SEED);
        assert_eq!((again.succeeded, again.instructions, again.deepest), (s.succeeded, s.instructions, s.deepest));
    }
}
