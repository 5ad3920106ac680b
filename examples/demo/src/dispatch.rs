//! The dispatch tests that the macro generated for env.json, as this program
//! compiled them: counted by finding each generated item among its compiled
//! items, then run against the test host.

use crate::probe::{self, Found};
use kem_host_test_support::{HostError, ScErrorCode, ScErrorType};
use std::collections::BTreeMap;

#[derive(Clone, Copy, PartialEq, Eq)]
enum Kind {
    Builder,
    WrongType,
    InvalidHandle,
}

struct Item {
    kind: Kind,
    name: &'static str,
    function: &'static str,
    /// The argument type a wrong-type test's name carries, or "".
    name_type: &'static str,
    found: Found,
}

macro_rules! kind {
    (builder) => {
        Kind::Builder
    };
    (wrong_type) => {
        Kind::WrongType
    };
    (invalid_handle) => {
        Kind::InvalidHandle
    };
}

/// The items that exist among all the names the probe tried.
macro_rules! dispatch_items {
    ($(($kind:ident $function:literal $detail:literal $item:ident))*) => {
        pub(super) fn items() -> Vec<super::Item> {
            let mut out = Vec::new();
            $(
                if let Some(found) = $crate::probe::found!($kind $item) {
                    out.push(super::Item {
                        kind: kind!($kind),
                        name: stringify!($item),
                        function: $function,
                        name_type: name_type!($kind $detail),
                        found,
                    });
                }
            )*
            out
        }
    };
}

macro_rules! name_type {
    (wrong_type $detail:literal) => {
        $detail
    };
    ($kind:ident $detail:literal) => {
        ""
    };
}

#[allow(dead_code, non_snake_case, unused_comparisons)]
mod generated {
    use super::Kind;
    use crate::probe::Absent;
    // In place of the built-in `#[test]`, which drops the tests from every
    // build but the test harness's: here they stay functions to find and run.
    use kavrin_env_demo_probe::test;
    use kavrin_env_demo_probe::probe_dispatch_items;
    use kem_host_test_support::*;

    // The list macro of main.rs, by the name in scope after its invocation there.
    _call_macro_with_all_host_functions! { host_interface }
    kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("env.json");
    _call_macro_with_all_host_functions! { probe_dispatch_items }
}

struct Run {
    passed: bool,
    /// The calls the test made of the contract, and how many the host refused
    /// with (`Value`, `InvalidInput`).
    calls: usize,
    refused: usize,
}

fn run(test: &dyn Fn() -> Result<(), HostError>) -> Run {
    let (passed, outcomes) = probe::run(test);
    let refused = outcomes.iter().filter(|o| **o == Err((ScErrorType::Value, ScErrorCode::InvalidInput))).count();
    Run { passed, calls: outcomes.len(), refused }
}

pub fn print_summary() {
    let items = generated::items();
    let count = |k: Kind| items.iter().filter(|i| i.kind == k).count();
    let mut runs = Vec::new();
    for item in &items {
        if let Found::Test(test) = &item.found {
            runs.push((item, run(test.as_ref())));
        }
    }
    // A call block makes one call of the contract; at the host's protocol no
    // test's guard returns early, so every block runs.
    let calls = |k: Kind| runs.iter().filter(|(i, _)| i.kind == k).map(|(_, r)| r.calls).sum::<usize>();
    let passed = runs.iter().filter(|(_, r)| r.passed).count();
    let refused: usize = runs.iter().map(|(_, r)| r.refused).sum();
    let all_calls: usize = runs.iter().map(|(_, r)| r.calls).sum();

    println!();
    println!("Dispatch tests generated for env.json, as found among the compiled items:");
    println!("  {:>5} module builders", count(Kind::Builder));
    println!("  {:>5} wrong-type tests, with {} call blocks", count(Kind::WrongType), calls(Kind::WrongType));
    println!("  {:>5} invalid-handle tests", count(Kind::InvalidHandle));
    println!(
        "Run against the test host: {} of {} pass; {} of their {} calls refused with (Value, InvalidInput)",
        passed,
        runs.len(),
        refused,
        all_calls
    );
    // Tests named after the type: a function chosen for several argument types.
    let mut chosen: BTreeMap<&str, Vec<&str>> = BTreeMap::new();
    for item in items.iter().filter(|i| i.kind == Kind::WrongType && !i.name_type.is_empty()) {
        chosen.entry(item.function).or_default().push(item.name_type);
    }
    for (function, types) in chosen {
        println!("  {} is chosen for more than one type; its later tests end in _{}", function, types.join(", _"));
    }
    for (item, r) in runs.iter().filter(|(_, r)| !r.passed) {
        println!("  FAILED: {} ({} calls)", item.name, r.calls);
    }
}
