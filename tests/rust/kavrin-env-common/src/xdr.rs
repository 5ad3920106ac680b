//! The wire forms of host values that the ledger records.

use arbitrary::{Arbitrary, Unstructured};

numbered! {
    /// What part of the system a failure comes from.
    pub enum ScErrorType: u32, from_u32 {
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
}

numbered! {
    /// What went wrong, for the failures of the host itself; a contract's
    /// own failures carry codes of its choosing.
    pub enum ScErrorCode: u32, from_u32 {
        ArithDomain = 0,
        IndexBounds = 1,
        InvalidInput = 2,
        MissingValue = 3,
        ExistingValue = 4,
        ExceededLimit = 5,
        InvalidAction = 6,
        InternalError = 7,
        UnexpectedType = 8,
        UnexpectedSize = 9,
    }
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

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn numbers_name_their_variants() {
        for (n, t) in ScErrorType::ALL.iter().enumerate() {
            assert_eq!(ScErrorType::from_u32(n as u32), Some(*t));
        }
        for (n, c) in ScErrorCode::ALL.iter().enumerate() {
            assert_eq!(ScErrorCode::from_u32(n as u32), Some(*c));
        }
        assert_eq!((ScErrorType::Auth as u32, ScErrorCode::UnexpectedSize as u32), (9, 9));
        assert_eq!((ScErrorType::from_u32(10), ScErrorCode::from_u32(u32::MAX)), (None, None));
    }
}
