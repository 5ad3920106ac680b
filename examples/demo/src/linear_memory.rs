//! The linear-memory tests that the macro generated for env.json, as this
//! program compiled them: the host functions that got a module builder and
//! the tests of each, found among the compiled items, then run against the
//! test host.

use kem_host_test_support::{collect_observations, HostError, Observation, ScErrorCode, ScErrorType};
use std::collections::BTreeMap;
use std::panic;

/// What the compiler compiled under a name the linear-memory tests can hold.
enum Found {
    Builder,
    Test(Box<dyn Fn() -> Result<(), HostError>>),
}

trait BuilderProbe {
    fn found(&self) -> Option<Found>;
}

trait TestProbe {
    fn found(&self) -> Option<Found>;
}

impl<F: Fn() -> Vec<u8> + Copy + 'static> BuilderProbe for F {
    fn found(&self) -> Option<Found> {
        Some(Found::Builder)
    }
}

impl<F: Fn() -> Result<(), HostError> + Copy + 'static> TestProbe for F {
    fn found(&self) -> Option<Found> {
        Some(Found::Test(Box::new(*self)))
    }
}

impl BuilderProbe for generated::absent::Absent {
    fn found(&self) -> Option<Found> {
        None
    }
}

impl TestProbe for generated::absent::Absent {
    fn found(&self) -> Option<Found> {
        None
    }
}

struct Item {
    function: &'static str,
    /// The kind of a test, as its name ends; "" for a builder.
    suffix: &'static str,
    found: Found,
}

macro_rules! probe {
    (builder $item:ident) => {
        BuilderProbe::found(&$item)
    };
    (test $item:ident) => {
        TestProbe::found(&$item)
    };
}

/// The items that exist among all the names the probe tried.
macro_rules! linear_memory_items {
    ($(($kind:ident $function:literal $suffix:literal $item:ident))*) => {
        pub(super) fn items() -> Vec<super::Item> {
            let mut out = Vec::new();
            $(
                if let Some(found) = probe!($kind $item) {
                    out.push(super::Item { function: $function, suffix: $suffix, found });
                }
            )*
            out
        }
    };
}

#[allow(dead_code)]
mod generated {
    use super::{BuilderProbe, TestProbe};
    // In place of the built-in `#[test]`, which drops the tests from every
    // build but the test harness's: here they stay functions to find and run.
    use kavrin_env_demo_probe::probe_linear_memory_items;
    use kavrin_env_demo_probe::test;
    use kem_host_test_support::*;

    // The list macro of main.rs, by the name in scope after its invocation there.
    _call_macro_with_all_host_functions! { host_interface }
    kavrin_env_macros::generate_linear_memory_host_fn_tests!("env.json");
    _call_macro_with_all_host_functions! { probe_linear_memory_items }
}

/// The families of tests in the order the macro emits them, by the export of
/// the builder that they call and the kinds of test (name suffixes) in each.
const FAMILIES: [(&str, &[&str]); 3] = [
    ("key-slice (\"loadmem1\")", &["_with_good_slices_ok", "_with_bad_key_ptr", "_with_bad_key_length"]),
    (
        "value-data (\"loadmem2\")",
        &["_with_good_val_data_ok", "_with_invalid_vals", "_with_pos_out_of_range", "_with_length_too_long"],
    ),
    (
        "byte-range (\"loadmem3\")",
        &["_with_good_inputs_ok", "_with_not_enough_bytes", "_with_bytes_pos_oob", "_with_bytes_length_oob"],
    ),
];

/// Runs a test; whether it passed, and the outcome of each call of the contract it made.
fn run(test: &dyn Fn() -> Result<(), HostError>) -> (bool, Vec<Result<(), (ScErrorType, ScErrorCode)>>) {
    let (result, reports) = collect_observations(|| panic::catch_unwind(panic::AssertUnwindSafe(test)));
    let mut outcomes = Vec::new();
    for o in reports.iter().flat_map(|r| &r.observations) {
        if let Observation::ContractCall { outcome, .. } = o {
            outcomes.push(outcome.map(drop));
        }
    }
    (matches!(result, Ok(Ok(()))), outcomes)
}

pub fn print_summary() {
    let items = generated::items();
    let mut builders = Vec::new();
    let mut tests_of: BTreeMap<&str, Vec<&str>> = BTreeMap::new();
    let mut families = [0usize; 3];
    let mut outcomes: BTreeMap<String, usize> = BTreeMap::new();
    let mut passed = 0;
    let mut failed = Vec::new();
    for item in &items {
        match &item.found {
            Found::Builder => builders.push(item.function),
            Found::Test(test) => {
                tests_of.entry(item.function).or_default().push(item.suffix.trim_start_matches("_with_"));
                if let Some(f) = FAMILIES.iter().position(|(_, kinds)| kinds.contains(&item.suffix)) {
                    families[f] += 1;
                }
                let (ok, calls) = run(test.as_ref());
                for c in calls {
                    let text = match c {
                        Ok(()) => "success".to_string(),
                        Err((t, c)) => format!("({:?}, {:?})", t, c),
                    };
                    *outcomes.entry(text).or_default() += 1;
                }
                if ok {
                    passed += 1;
                } else {
                    failed.push(format!("test_calling_{}{}", item.function, item.suffix));
                }
            }
        }
    }
    let total = items.len() - builders.len();

    println!();
    println!("Linear-memory tests generated for env.json, as found among the compiled items:");
    println!("  {:>5} module builders, one per host function whose name holds \"_linear_memory\"", builders.len());
    for ((family, _), n) in FAMILIES.iter().zip(families) {
        println!("  {:>5} {} tests", n, family);
    }
    let width = builders.iter().map(|b| b.len()).max().unwrap_or(0);
    for b in &builders {
        let tests = tests_of.remove(b).map_or_else(|| "(no tests)".to_string(), |t| t.join(", "));
        println!("    {:<width$}  {}", b, tests, width = width);
    }
    let results: Vec<String> = outcomes.iter().map(|(o, n)| format!("{} {}", n, o)).collect();
    println!("Run against the test host: {} of {} pass; their calls ended in {}", passed, total, results.join(", "));
    for name in failed {
        println!("  FAILED: {}", name);
    }
}
