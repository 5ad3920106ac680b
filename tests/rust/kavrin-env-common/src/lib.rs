//! The host value types of the Kavrin environment as a contract sees them:
//! every value crosses the wasm boundary as one 64-bit word, its kind in the
//! low 8 bits ([`Tag`]) and its body in the upper 56.
//!
//! Each type converts into a [`Val`] and back, and can be drawn from bytes
//! with `arbitrary`, so that synthesized expressions can carry constants of it.

pub mod xdr;

mod symbol;

pub use symbol::{Symbol, SymbolError};

use arbitrary::{Arbitrary, Unstructured};
use std::convert::TryFrom;
use std::fmt;

/// The kind of value a word holds.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[repr(u8)]
pub enum Tag {
    False = 0,
    True = 1,
    Void = 2,
    Error = 3,
    U32Val = 4,
    I32Val = 5,
    U64Small = 6,
    I64Small = 7,
    TimepointSmall = 8,
    DurationSmall = 9,
    U128Small = 10,
    I128Small = 11,
    U256Small = 12,
    I256Small = 13,
    SymbolSmall = 14,
    U64Object = 64,
    I64Object = 65,
    TimepointObject = 66,
    DurationObject = 67,
    U128Object = 68,
    I128Object = 69,
    U256Object = 70,
    I256Object = 71,
    BytesObject = 72,
    StringObject = 73,
    SymbolObject = 74,
    VecObject = 75,
    MapObject = 76,
    AddressObject = 77,
}

impl Tag {
    const ALL: [Tag; 29] = [
        Tag::False,
        Tag::True,
        Tag::Void,
        Tag::Error,
        Tag::U32Val,
        Tag::I32Val,
        Tag::U64Small,
        Tag::I64Small,
        Tag::TimepointSmall,
        Tag::DurationSmall,
        Tag::U128Small,
        Tag::I128Small,
        Tag::U256Small,
        Tag::I256Small,
        Tag::SymbolSmall,
        Tag::U64Object,
        Tag::I64Object,
        Tag::TimepointObject,
        Tag::DurationObject,
        Tag::U128Object,
        Tag::I128Object,
        Tag::U256Object,
        Tag::I256Object,
        Tag::BytesObject,
        Tag::StringObject,
        Tag::SymbolObject,
        Tag::VecObject,
        Tag::MapObject,
        Tag::AddressObject,
    ];

    pub fn from_u8(byte: u8) -> Option<Tag> {
        Tag::ALL.iter().copied().find(|t| *t as u8 == byte)
    }

    /// Objects are handles into the host's object table, not values in themselves.
    pub fn is_object(self) -> bool {
        self as u8 >= Tag::U64Object as u8
    }
}

/// One value as the wasm side holds it.
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub struct Val(u64);

impl Val {
    /// Bits that a body may use.
    pub const BODY_BITS: u32 = 56;

    pub const fn from_raw(word: u64) -> Val {
        Val(word)
    }

    pub const fn to_raw(self) -> u64 {
        self.0
    }

    /// A word of this kind; `None` when the body does not fit in 56 bits.
    pub fn from_body_and_tag(body: u64, tag: Tag) -> Option<Val> {
        if body >> Self::BODY_BITS != 0 {
            return None;
        }
        Some(Val(body << 8 | tag as u64))
    }

    /// The kind of the word, if the tag is one this environment knows.
    pub fn tag(self) -> Option<Tag> {
        Tag::from_u8(self.0 as u8)
    }

    pub const fn body(self) -> u64 {
        self.0 >> 8
    }

    /// The upper 32 bits, where the 32-bit kinds keep their value.
    const fn major(self) -> u32 {
        (self.0 >> 32) as u32
    }

    /// Bits 8 to 31, which a 32-bit kind leaves zero (an error keeps its type there).
    const fn minor(self) -> u32 {
        ((self.0 >> 8) & 0x00FF_FFFF) as u32
    }

    fn from_major_minor(major: u32, minor: u32, tag: Tag) -> Val {
        debug_assert!(minor <= 0x00FF_FFFF);
        Val((major as u64) << 32 | (minor as u64) << 8 | tag as u64)
    }
}

impl fmt::Debug for Val {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.tag() {
            Some(tag) => write!(f, "Val({:?}, body {:#x})", tag, self.body()),
            None => write!(f, "Val(unknown tag {}, {:#018x})", self.0 as u8, self.0),
        }
    }
}

/// A word that is not a value of the wanted type.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct ConversionError {
    pub wanted: &'static str,
    pub found: Val,
}

impl fmt::Display for ConversionError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{:?} is no {}", self.found, self.wanted)
    }
}

impl std::error::Error for ConversionError {}

/// The result of a host function that returns nothing.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash)]
pub struct Void;

impl From<Void> for Val {
    fn from(_: Void) -> Val {
        Val::from_major_minor(0, 0, Tag::Void)
    }
}

impl TryFrom<Val> for Void {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Void, ConversionError> {
        if v == Val::from(Void) {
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
        Val::from_major_minor(0, 0, if b.0 { Tag::True } else { Tag::False })
    }
}

impl TryFrom<Val> for Bool {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Bool, ConversionError> {
        if v == Val::from(Bool(true)) {
            Ok(Bool(true))
        } else if v == Val::from(Bool(false)) {
            Ok(Bool(false))
        } else {
            Err(ConversionError { wanted: "Bool", found: v })
        }
    }
}

impl Arbitrary for Bool {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<Bool> {
        Ok(Bool(bool::arbitrary(u)?))
    }
}

macro_rules! small_32 {
    ($name:ident, $inner:ty, $tag:expr) => {
        #[derive(Clone, Copy, Debug, Default, PartialEq, Eq, PartialOrd, Ord, Hash)]
        pub struct $name($inner);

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
                Val::from_major_minor(v.0 as u32, 0, $tag)
            }
        }

        impl TryFrom<Val> for $name {
            type Error = ConversionError;
            fn try_from(v: Val) -> Result<$name, ConversionError> {
                if v.tag() == Some($tag) && v.minor() == 0 {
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

small_32!(U32Val, u32, Tag::U32Val);
small_32!(I32Val, i32, Tag::I32Val);

/// Where a contract's data lives, and for how long.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub enum StorageType {
    Temporary = 0,
    Persistent = 1,
    Instance = 2,
}

impl StorageType {
    pub const ALL: [StorageType; 3] = [StorageType::Temporary, StorageType::Persistent, StorageType::Instance];
}

/// Passed as the `U32Val` of its number.
impl From<StorageType> for Val {
    fn from(t: StorageType) -> Val {
        Val::from(U32Val(t as u32))
    }
}

impl TryFrom<Val> for StorageType {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<StorageType, ConversionError> {
        let n = U32Val::try_from(v).map_err(|_| ConversionError { wanted: "StorageType", found: v })?;
        StorageType::ALL
            .get(n.0 as usize)
            .copied()
            .ok_or(ConversionError { wanted: "StorageType", found: v })
    }
}

impl Arbitrary for StorageType {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<StorageType> {
        Ok(StorageType::ALL[u.choose_index(StorageType::ALL.len())?])
    }
}

/// A failure as a value: the kind of failure and a code within it.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Error {
    kind: xdr::ScErrorType,
    code: u32,
}

impl Error {
    pub fn new(kind: xdr::ScErrorType, code: u32) -> Error {
        Error { kind, code }
    }

    pub fn kind(self) -> xdr::ScErrorType {
        self.kind
    }

    pub fn code(self) -> u32 {
        self.code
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
        Val::from_major_minor(e.code, e.kind as u32, Tag::Error)
    }
}

impl TryFrom<Val> for Error {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Error, ConversionError> {
        let kind = xdr::ScErrorType::ALL.get(v.minor() as usize).copied();
        match (v.tag(), kind) {
            (Some(Tag::Error), Some(kind)) => Ok(Error { kind, code: v.major() }),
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
            assert_eq!(val.to_raw(), *word, "{:?}", val);
        }
        assert_eq!(Val::from_body_and_tag(1 << 55, Tag::U64Small).map(Val::to_raw), Some(0x8000_0000_0000_0006));
        assert_eq!(Val::from_body_and_tag(1 << 56, Tag::U64Small), None);
    }

    #[test]
    fn a_word_of_another_kind_is_refused() {
        let u32_word = Val::from(U32Val::from(3));
        assert_eq!(Bool::try_from(u32_word), Err(ConversionError { wanted: "Bool", found: u32_word }));
        assert!(I32Val::try_from(u32_word).is_err());
        assert!(Void::try_from(Val::from(Bool::from(false))).is_err());
        assert!(StorageType::try_from(u32_word).is_err(), "3 is no storage type");
        assert!(Error::try_from(Val::from_major_minor(1, 99, Tag::Error)).is_err(), "99 is no error type");
        // A 32-bit kind with bits set between tag and value is malformed.
        assert!(U32Val::try_from(Val::from_raw(0x0000_0001_0000_0104)).is_err());
        assert_eq!(Val::from_raw(0xFF).tag(), None);
        assert!(Tag::AddressObject.is_object() && !Tag::SymbolSmall.is_object());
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
