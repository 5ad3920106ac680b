//! Errors of the host: a type and a code, as a contract sees them, and a
//! message for the people reading a failed test.

pub use kavrin_env_common::xdr::{ScErrorCode, ScErrorType};
use kavrin_env_common::ConversionError;
use std::fmt;

/// A failure of a host operation: what a contract would see (the type and
/// code) and a message that says which value or bound was at fault.
#[derive(Clone, PartialEq, Eq)]
pub struct HostError {
    error_type: ScErrorType,
    code: ScErrorCode,
    message: String,
}

impl HostError {
    pub fn new(error_type: ScErrorType, code: ScErrorCode, message: impl Into<String>) -> HostError {
        HostError { error_type, code, message: message.into() }
    }

    pub fn error_type(&self) -> ScErrorType {
        self.error_type
    }

    pub fn error_code(&self) -> ScErrorCode {
        self.code
    }

    pub fn message(&self) -> &str {
        &self.message
    }

    /// Whether this is the error of that type and code.
    pub fn is(&self, error_type: ScErrorType, code: ScErrorCode) -> bool {
        self.error_type == error_type && self.code == code
    }

    /// True when `res` failed with exactly this type and code. Anything else
    /// is reported on standard error, which the test harness shows when the
    /// test's assertion then fails.
    pub fn result_matches_err<T: fmt::Debug>(res: Result<T, HostError>, expected: (ScErrorType, ScErrorCode)) -> bool {
        match res {
            Err(e) if e.is(expected.0, expected.1) => true,
            Err(e) => {
                eprintln!("expected the error ({:?}, {:?}), got {:?}", expected.0, expected.1, e);
                false
            }
            Ok(v) => {
                eprintln!("expected the error ({:?}, {:?}), got success: {:?}", expected.0, expected.1, v);
                false
            }
        }
    }
}

impl From<(ScErrorType, ScErrorCode)> for HostError {
    fn from((error_type, code): (ScErrorType, ScErrorCode)) -> HostError {
        HostError::new(error_type, code, "")
    }
}

impl fmt::Debug for HostError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "HostError({:?}, {:?})", self.error_type, self.code)?;
        if !self.message.is_empty() {
            write!(f, ": {}", self.message)?;
        }
        Ok(())
    }
}

impl fmt::Display for HostError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}

impl std::error::Error for HostError {}

/// A value of another kind than the one wanted is (`Value`, `UnexpectedType`).
impl From<ConversionError> for HostError {
    fn from(e: ConversionError) -> HostError {
        err(ScErrorType::Value, ScErrorCode::UnexpectedType, format!("a {:?} value is no {}", e.found.tag(), e.wanted))
    }
}

/// Shorthand for the errors the host raises.
pub(crate) fn err(error_type: ScErrorType, code: ScErrorCode, message: impl Into<String>) -> HostError {
    HostError::new(error_type, code, message)
}

pub(crate) fn invalid_input(message: impl Into<String>) -> HostError {
    err(ScErrorType::Value, ScErrorCode::InvalidInput, message)
}

pub(crate) fn index_bounds(message: impl Into<String>) -> HostError {
    err(ScErrorType::WasmVm, ScErrorCode::IndexBounds, message)
}

pub(crate) fn internal(message: impl Into<String>) -> HostError {
    err(ScErrorType::Context, ScErrorCode::InternalError, message)
}
