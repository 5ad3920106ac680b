//! The wire forms of host values that the ledger records.

use arbitrary::{Arbitrary, Unstructured};

/// What part of the system a failure comes from.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub enum ScErrorType {
    Contract = 0,
    WasmVm = 1,
    Context = 2,
    Storage = 3,
    Object = 4,
    Crypto = 5,
    Events = 6,
    Budget = 7,
    Value = 8,
    Auth = 9,
}

impl ScErrorType {
    /// In the order of their numbers.
    pub const ALL: [ScErrorType; 10] = [
        ScErrorType::Contract,
        ScErrorType::WasmVm,
        ScErrorType::Context,
        ScErrorType::Storage,
        ScErrorType::Object,
        ScErrorType::Crypto,
        ScErrorType::Events,
        ScErrorType::Budget,
        ScErrorType::Value,
        ScErrorType::Auth,
    ];
}

/// A failure as the ledger records it.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct ScError {
    pub kind: ScErrorType,
    pub code: u32,
}

/// The type from one choice, then the code as a `u32`.
impl Arbitrary for ScError {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<ScError> {
        let kind = ScErrorType::ALL[u.choose_index(ScErrorType::ALL.len())?];
        Ok(ScError { kind, code: u32::arbitrary(u)? })
    }
}
