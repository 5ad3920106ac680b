//! The linear-memory tests that the macro generated for env.json, as this
//! program compiled them: the host functions that got a module builder and
//! the tests of each, found among the compiled items, then run against the
//! test host.

use crate::probe::{self, Found};
use std::collections::BTreeMap;

struct Item {
    function: &'static str,
    /// The kind of a test, as its name ends; "" for a builder.
    suffix: &'static str,
    found: Found,
}

/// The items that exist among all the names the probe tried.
macro_rules! linear_memory_items {
    ($(($kind:ident $function:literal $suffix:literal $item:ident))*) => {
        pub(super) fn items() -> Vec<super::Item> {
            let mut out = Vec::new();
            $(
                if let Some(found) = $crate::probe::found!($kind $item) {
                    out.push(super::Item { function: $function, suffix: $suffix, found });
                }
            )*
            out
        }
    };
}

#[allow(dead_code)]
mod generated {
    use crate::probe::Absent;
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
                let (ok, calls) = probe::run(test.as_ref());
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
