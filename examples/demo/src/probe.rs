//! What the summaries of the generated tests share: telling a generated item
//! from the stand-in of a name that the macros left unused (the probe crate
//! gives every candidate name one), and running a generated test against the
//! test host.

use kem_host_test_support::{collect_observations, HostError, Observation, ScErrorCode, ScErrorType};
use std::panic;

/// What the compiler compiled under a name the generated tests can hold.
pub enum Found {
    Builder,
    Test(Box<dyn Fn() -> Result<(), HostError>>),
}

/// The type of the stand-ins; a module that invokes a probe macro has it in scope.
pub struct Absent;

pub trait BuilderProbe {
    fn found(&self) -> Option<Found>;
}

pub trait TestProbe {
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

impl BuilderProbe for Absent {
    fn found(&self) -> Option<Found> {
        None
    }
}

impl TestProbe for Absent {
    fn found(&self) -> Option<Found> {
        None
    }
}

/// What stands under the name of an entry of a probe macro: a builder for
/// the kind `builder`, a test for every other kind.
macro_rules! found {
    (builder $item:ident) => {
        $crate::probe::BuilderProbe::found(&$item)
    };
    ($kind:ident $item:ident) => {
        $crate::probe::TestProbe::found(&$item)
    };
}

pub(crate) use found;

/// Runs a test; whether it passed, and the outcome of each call of a contract it made.
pub fn run(test: &dyn Fn() -> Result<(), HostError>) -> (bool, Vec<Result<(), (ScErrorType, ScErrorCode)>>) {
    let (result, reports) = collect_observations(|| panic::catch_unwind(panic::AssertUnwindSafe(test)));
    let mut outcomes = Vec::new();
    for o in reports.iter().flat_map(|r| &r.observations) {
        if let Observation::ContractCall { outcome, .. } = o {
            outcomes.push(outcome.map(drop));
        }
    }
    (matches!(result, Ok(Ok(()))), outcomes)
}
