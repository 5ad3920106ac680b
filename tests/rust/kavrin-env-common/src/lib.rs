//! The host value types of the Kavrin environment. Every value crosses the
//! wasm boundary as one 64-bit word ([`Val`]): its kind in the low 8 bits
//! ([`Tag`]) and its body in the upper 56. A 32-bit quantity (the number of a
//! `U32Val` or `I32Val`, the code of an error, the handle of an object) fills
//! the upper 32 bits, the major part; bits 8 to 31, the minor part, are zero
//! but in an error, which keeps its type there. Small numbers and symbols use
//! the whole body.
//!
//! The plain types here convert into a [`Val`] and back, and can be drawn from
//! bytes with `arbitrary`, so that synthesized expressions can carry constants
//! of them. The host's test support builds its typed handles on the same
//! words and error codes.

/// An enumeration of numbered variants, with `ALL`, every variant in the
/// order of their numbers, and the named function that finds a variant by
/// its number.
macro_rules! numbered {
    (
        $(#[$meta:meta])*
        pub enum $name:ident: $repr:ident, $from:ident {
            $($variant:ident = $n:literal,)*
        }
    ) => {
        $(#[$meta])*
        #[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
        #[repr($repr)]
        pub enum $name {
            $($variant = $n,)*
        }

        impl $name {
            /// Every variant, in the order of their numbers.
            pub const ALL: [$name; [$($n),*].len()] = [$($name::$variant),*];

            pub fn $from(n: $repr) -> Option<$name> {
                $name::ALL.iter().copied().find(|v| *v as $repr == n)
            }
        }
    };
}

pub mod xdr;

mod symbol;
mod val;

pub use symbol::{Symbol, SymbolError};
pub use val::{ConversionError, Tag, Val};

use arbitrary::{Arbitrary, Unstructured};
use std::convert::TryFrom;
use std::fmt;

/// The result of a host function that returns nothing.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash)]
pub struct Void;

impl Void {
    /// The kinds of word this type accepts.
    pub const TAGS: &'static [Tag] = &[Tag::Void];

    pub fn to_val(self) -> Val {
        Val::VOID
    }
}

impl From<Void> for Val {
    fn from(v: Void) -> Val {
        v.to_val()
    }
}

impl TryFrom<Val> for Void {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Void, ConversionError> {
        if v == Val::VOID {
            Ok(Void)
        } else {
            Err(ConversionError { wanted: "Void", found: v })
        }
    }
}

/// Reads no bytes: there is one Void.
impl Arbitrary for Void {
    fn arbitrary(_: &mut Unstructured<'_>) -> arbitrary::Result<Void> {
        Ok(Void)
    }
}

#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash)]
pub struct Bool(bool);

impl Bool {
    /// The kinds of word this type accepts.
    pub const TAGS: &'static [Tag] = &[Tag::True, Tag::False];

    pub fn to_val(self) -> Val {
        if self.0 {
            Val::TRUE
        } else {
            Val::FALSE
        }
    }
}

impl From<bool> for Bool {
    fn from(b: bool) -> Bool {
        Bool(b)
    }
}

impl From<Bool> for bool {
    fn from(b: Bool) -> bool {
        b.0
    }
}

impl From<Bool> for Val {
    fn from(b: Bool) -> Val {
        b.to_val()
    }
}

impl TryFrom<Val> for Bool {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Bool, ConversionError> {
        match v.tag() {
            Tag::True => Ok(Bool(true)),
            Tag::False => Ok(Bool(false)),
            _ => Err(ConversionError { wanted: "Bool", found: v }),
        }
    }
}

impl Arbitrary for Bool {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<Bool> {
        Ok(Bool(bool::arbitrary(u)?))
    }
}

macro_rules! small_32 {
    ($name:ident, $inner:ty) => {
        #[derive(Clone, Copy, Debug, Default, PartialEq, Eq, PartialOrd, Ord, Hash)]
        pub struct $name($inner);

        impl $name {
            /// The kinds of word this type accepts.
            pub const TAGS: &'static [Tag] = &[Tag::$name];

            pub fn to_val(self) -> Val {
                Val::from_major_minor(self.0 as u32, 0, Tag::$name)
            }
        }

        impl From<$inner> for $name {
            fn from(v: $inner) -> $name {
                $name(v)
            }
        }

        impl From<$name> for $inner {
            fn from(v: $name) -> $inner {
                v.0
            }
        }

        impl From<$name> for Val {
            fn from(v: $name) -> Val {
                v.to_val()
            }
        }

        impl TryFrom<Val> for $name {
            type Error = ConversionError;
            fn try_from(v: Val) -> Result<$name, ConversionError> {
                if v.tag() == Tag::$name {
                    Ok($name(v.major() as $inner))
                } else {
                    Err(ConversionError { wanted: stringify!($name), found: v })
                }
            }
        }

        impl Arbitrary for $name {
            fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<$name> {
                Ok($name(<$inner>::arbitrary(u)?))
            }
        }
    };
}

small_32!(U32Val, u32);
small_32!(I32Val, i32);

numbered! {
    /// Where a contract's data lives, and for how long.
    pub enum StorageType: u32, from_u32 {
        Temporary = 0,
        Persistent = 1,
        Instance = 2,
    }
}

impl StorageType {
    /// Passed as the `U32Val` of its number.
    pub fn to_val(self) -> Val {
        U32Val(self as u32).to_val()
    }
}

impl From<StorageType> for Val {
    fn from(t: StorageType) -> Val {
        t.to_val()
    }
}

impl TryFrom<Val> for StorageType {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<StorageType, ConversionError> {
        U32Val::try_from(v)
            .ok()
            .and_then(|n| StorageType::from_u32(n.0))
            .ok_or(ConversionError { wanted: "StorageType", found: v })
    }
}

impl Arbitrary for StorageType {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<StorageType> {
        Ok(StorageType::ALL[u.choose_index(StorageType::ALL.len())?])
    }
}

/// A failure as a value: the kind of failure and a code within it. The host's
/// own failures use the codes of [`xdr::ScErrorCode`]; a contract's use any.
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub struct Error {
    kind: xdr::ScErrorType,
    code: u32,
}

impl Error {
    /// The kinds of word this type accepts.
    pub const TAGS: &'static [Tag] = &[Tag::Error];

    pub fn new(kind: xdr::ScErrorType, code: u32) -> Error {
        Error { kind, code }
    }

    pub fn from_type_and_code(kind: xdr::ScErrorType, code: xdr::ScErrorCode) -> Error {
        Error::new(kind, code as u32)
    }

    pub fn kind(self) -> xdr::ScErrorType {
        self.kind
    }

    pub fn code(self) -> u32 {
        self.code
    }

    /// The code as one of the host's, if it is one.
    pub fn error_code(self) -> Option<xdr::ScErrorCode> {
        xdr::ScErrorCode::from_u32(self.code)
    }

    pub fn to_val(self) -> Val {
        Val::from_major_minor(self.code, self.kind as u32, Tag::Error)
    }
}

/// `Error(Value, InvalidInput)`, or the number of a code that is none of the host's.
impl fmt::Debug for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.error_code() {
            Some(code) => write!(f, "Error({:?}, {:?})", self.kind, code),
            None => write!(f, "Error({:?}, {})", self.kind, self.code),
        }
    }
}

impl From<xdr::ScError> for Error {
    fn from(e: xdr::ScError) -> Error {
        Error { kind: e.kind, code: e.code }
    }
}

impl From<Error> for xdr::ScError {
    fn from(e: Error) -> xdr::ScError {
        xdr::ScError { kind: e.kind, code: e.code }
    }
}

impl From<Error> for Val {
    fn from(e: Error) -> Val {
        e.to_val()
    }
}

impl TryFrom<Val> for Error {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Error, ConversionError> {
        match (v.tag(), xdr::ScErrorType::from_u32(v.minor())) {
            (Tag::Error, Some(kind)) => Ok(Error { kind, code: v.major() }),
            _ => Err(ConversionError { wanted: "Error", found: v }),
        }
    }
}

impl Arbitrary for Error {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<Error> {
        Ok(Error::from(xdr::ScError::arbitrary(u)?))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn round_trip<T>(v: T) -> T
    where
        T: Copy + Into<Val> + TryFrom<Val, Error = ConversionError>,
    {
        T::try_from(v.into()).unwrap()
    }

    #[test]
    fn every_value_comes_back_from_its_word() {
        assert_eq!(round_trip(Void), Void);
        for b in [true, false] {
            assert_eq!(round_trip(Bool::from(b)), Bool::from(b));
        }
        for v in [0, 1, 0x8000_0000, u32::MAX] {
            assert_eq!(round_trip(U32Val::from(v)), U32Val::from(v));
        }
        for v in [0, -1, i32::MIN, i32::MAX] {
            assert_eq!(round_trip(I32Val::from(v)), I32Val::from(v));
        }
        for t in StorageType::ALL {
            assert_eq!(round_trip(t), t);
        }
        for kind in xdr::ScErrorType::ALL {
            let e = Error::new(kind, u32::MAX - kind as u32);
            assert_eq!(round_trip(e), e);
            assert_eq!(xdr::ScError::from(e), xdr::ScError { kind, code: u32::MAX - kind as u32 });
        }
    }

    #[test]
    fn words_have_the_documented_layout() {
        let cases: &[(Val, u64)] = &[
            (Val::from(Bool::from(false)), 0x00),
            (Val::from(Bool::from(true)), 0x01),
            (Val::from(Void), 0x02),
            (Val::from(U32Val::from(7)), 0x0000_0007_0000_0004),
            (Val::from(I32Val::from(-1)), 0xFFFF_FFFF_0000_0005),
            (Val::from(StorageType::Instance), 0x0000_0002_0000_0004),
            (Val::from(Error::new(xdr::ScErrorType::Storage, 5)), 0x0000_0005_0000_0303),
        ];
        for (val, word) in cases {
            assert_eq!(val.get_payload(), *word, "{:?}", val);
            assert_eq!(Val::from_payload(*word), Some(*val));
        }
    }

    #[test]
    fn a_word_of_another_kind_is_refused() {
        let u32_word = Val::from(U32Val::from(3));
        assert_eq!(Bool::try_from(u32_word), Err(ConversionError { wanted: "Bool", found: u32_word }));
        assert!(I32Val::try_from(u32_word).is_err());
        assert!(Void::try_from(Val::from(Bool::from(false))).is_err());
        assert!(StorageType::try_from(u32_word).is_err(), "3 is no storage type");
        assert!(Error::try_from(u32_word).is_err());
        assert!(U32Val::try_from(Val::from(Error::new(xdr::ScErrorType::Value, 3))).is_err());
        // Words that are no value at all never become one of these.
        for word in [0xFF, 0x0000_0001_0000_0104, 0x0000_0001_0000_6303] {
            assert_eq!(Val::from_payload(word), None, "{:#x}", word);
        }
    }

    #[test]
    fn constants_are_drawn_from_bytes() {
        let mut u = Unstructured::new(&[1, 7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 2, 3, 9, 0, 0, 0]);
        assert_eq!(Bool::arbitrary(&mut u), Ok(Bool::from(true)));
        assert_eq!(U32Val::arbitrary(&mut u), Ok(U32Val::from(7)));
        assert_eq!(I32Val::arbitrary(&mut u), Ok(I32Val::from(-2)));
        assert_eq!(StorageType::arbitrary(&mut u), Ok(StorageType::Instance));
        assert_eq!(Error::arbitrary(&mut u), Ok(Error::new(xdr::ScErrorType::Storage, 9)));
        assert_eq!(Void::arbitrary(&mut u), Ok(Void));
        assert!(u.is_empty());
        assert_eq!(U32Val::arbitrary(&mut u), Err(arbitrary::Error::NotEnoughData));
    }
}
