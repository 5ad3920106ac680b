//! Values as a contract passes them: 64 bits, the kind in the low 8 bits
//! (the tag), its content in the upper 56 (the body). Small numbers and
//! symbols live in the body; everything else is a host object, and the body is
//! its handle.

use crate::error::{invalid_input, HostError, ScErrorCode, ScErrorType};
use std::fmt;

/// The kind of a value.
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
    pub const ALL: [Tag; 29] = [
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

    /// Whether a value of this kind is the handle of a host object.
    pub fn is_object(self) -> bool {
        self as u8 >= Tag::U64Object as u8
    }
}

/// The handle that the `test_val()` of every object type carries: the host
/// never gives it to an object, so it is never live.
pub const INVALID_HANDLE: u32 = u32::MAX;

const BODY_BITS: u32 = 56;
const BODY_MAX: u64 = (1 << BODY_BITS) - 1;

/// A value of any kind. Every `Val` has a known tag and a well-formed body;
/// whether an object handle is live is for the host to say. The derived
/// order is that of the payloads; `Host::compare` orders by content.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Val(u64);

impl Val {
    pub const VOID: Val = Val(Tag::Void as u64);
    pub const TRUE: Val = Val(Tag::True as u64);
    pub const FALSE: Val = Val(Tag::False as u64);

    /// The value that these 64 bits encode, if they encode one.
    pub fn from_payload(payload: u64) -> Option<Val> {
        let tag = Tag::from_u8(payload as u8)?;
        let body = payload >> 8;
        let well_formed = match tag {
            Tag::False | Tag::True | Tag::Void => body == 0,
            Tag::U32Val | Tag::I32Val => body <= u64::from(u32::MAX),
            Tag::Error => {
                ScErrorType::from_u32((body >> 32) as u32).is_some() && ScErrorCode::from_u32(body as u32).is_some()
            }
            Tag::SymbolSmall => decode_small_symbol(body).is_some(),
            t if t.is_object() => body <= u64::from(u32::MAX),
            _ => true,
        };
        if well_formed {
            Some(Val(payload))
        } else {
            None
        }
    }

    /// The raw 64 bits, as they cross into wasm.
    pub fn get_payload(self) -> u64 {
        self.0
    }

    pub fn tag(self) -> Tag {
        Tag::from_u8(self.0 as u8).expect("a Val always has a known tag")
    }

    pub fn to_val(self) -> Val {
        self
    }

    pub fn is_object(self) -> bool {
        self.tag().is_object()
    }

    /// The object handle, when the value is one.
    pub fn object_handle(self) -> Option<u32> {
        if self.is_object() {
            Some(self.body() as u32)
        } else {
            None
        }
    }

    pub(crate) fn from_parts(tag: Tag, body: u64) -> Val {
        debug_assert!(body <= BODY_MAX);
        Val(body << 8 | tag as u64)
    }

    pub(crate) fn object(tag: Tag, handle: u32) -> Val {
        debug_assert!(tag.is_object());
        Val::from_parts(tag, u64::from(handle))
    }

    pub(crate) fn body(self) -> u64 {
        self.0 >> 8
    }

    /// The body read as a 56-bit two's-complement number.
    pub(crate) fn signed_body(self) -> i64 {
        (self.0 as i64) >> 8
    }
}

impl fmt::Debug for Val {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let tag = self.tag();
        match tag {
            Tag::False => write!(f, "Bool(false)"),
            Tag::True => write!(f, "Bool(true)"),
            Tag::Void => write!(f, "Void"),
            Tag::Error => write!(
                f,
                "Error({:?}, {:?})",
                ScErrorType::from_u32((self.body() >> 32) as u32).expect("checked when made"),
                ScErrorCode::from_u32(self.body() as u32).expect("checked when made")
            ),
            Tag::U32Val => write!(f, "U32Val({})", self.body()),
            Tag::I32Val => write!(f, "I32Val({})", self.body() as u32 as i32),
            Tag::SymbolSmall => {
                write!(f, "SymbolSmall({:?})", decode_small_symbol(self.body()).expect("checked when made"))
            }
            Tag::U64Small | Tag::TimepointSmall | Tag::DurationSmall | Tag::U128Small | Tag::U256Small => {
                write!(f, "{:?}({})", tag, self.body())
            }
            Tag::I64Small | Tag::I128Small | Tag::I256Small => write!(f, "{:?}({})", tag, self.signed_body()),
            _ => write!(f, "{:?}(#{})", tag, self.body()),
        }
    }
}

/// The six-bit codes of the characters of a small symbol, 0 standing for none.
fn small_symbol_code(c: u8) -> Option<u64> {
    match c {
        b'_' => Some(1),
        b'0'..=b'9' => Some(u64::from(c - b'0') + 2),
        b'A'..=b'Z' => Some(u64::from(c - b'A') + 12),
        b'a'..=b'z' => Some(u64::from(c - b'a') + 38),
        _ => None,
    }
}

fn small_symbol_char(code: u64) -> u8 {
    match code {
        1 => b'_',
        2..=11 => b'0' + (code - 2) as u8,
        12..=37 => b'A' + (code - 12) as u8,
        _ => b'a' + (code - 38) as u8,
    }
}

/// The most characters a small symbol holds.
pub const SMALL_SYMBOL_MAX: usize = 9;

/// The characters that a symbol may hold.
pub fn is_symbol_char(c: u8) -> bool {
    small_symbol_code(c).is_some()
}

fn encode_small_symbol(s: &str) -> Result<u64, HostError> {
    if s.len() > SMALL_SYMBOL_MAX {
        return Err(invalid_input(format!(
            "{:?} is too long for a small symbol ({} characters at most)",
            s, SMALL_SYMBOL_MAX
        )));
    }
    let mut body = 0u64;
    for c in s.bytes() {
        let code = small_symbol_code(c)
            .ok_or_else(|| invalid_input(format!("{:?} holds {:?}, which no symbol may hold", s, c as char)))?;
        body = body << 6 | code;
    }
    Ok(body)
}

/// The text of a small symbol's body: six bits per character, no gaps.
fn decode_small_symbol(body: u64) -> Option<String> {
    let mut out = String::new();
    for i in (0..SMALL_SYMBOL_MAX).rev() {
        let code = (body >> (6 * i)) & 0x3f;
        if code == 0 {
            if !out.is_empty() {
                return None;
            }
        } else {
            out.push(small_symbol_char(code) as char);
        }
    }
    if body >> (6 * SMALL_SYMBOL_MAX) != 0 {
        return None;
    }
    Some(out)
}

/// The value that stands in a test for an argument of a type.
pub trait TestVal {
    fn test_val() -> Val;
}

/// A test value of a number type, from a given number.
pub trait TestValWithInitialValue {
    /// Panics when the type cannot hold `value`: a test that asks for it is wrong.
    fn test_val_with_initial_value(value: i64) -> Val;
}

fn unexpected(tag: Tag, wanted: &str) -> HostError {
    HostError::new(ScErrorType::Value, ScErrorCode::UnexpectedType, format!("a {:?} value is no {}", tag, wanted))
}

macro_rules! value_type {
    ($(#[$doc:meta])* $name:ident [$($tag:ident),+] test: $test:expr) => {
        $(#[$doc])*
        #[derive(Clone, Copy, PartialEq, Eq, Hash)]
        pub struct $name(Val);

        impl $name {
            /// The kinds of value this type accepts.
            pub const TAGS: &'static [Tag] = &[$(Tag::$tag),+];

            pub fn to_val(self) -> Val {
                self.0
            }
        }

        impl From<$name> for Val {
            fn from(v: $name) -> Val {
                v.0
            }
        }

        impl TryFrom<Val> for $name {
            type Error = HostError;
            fn try_from(v: Val) -> Result<$name, HostError> {
                if $name::TAGS.contains(&v.tag()) {
                    Ok($name(v))
                } else {
                    Err(unexpected(v.tag(), stringify!($name)))
                }
            }
        }

        impl fmt::Debug for $name {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                fmt::Debug::fmt(&self.0, f)
            }
        }

        impl TestVal for $name {
            fn test_val() -> Val {
                $test
            }
        }
    };
}

macro_rules! object_type {
    ($(#[$doc:meta])* $name:ident) => {
        value_type!($(#[$doc])* $name [$name] test: Val::object(Tag::$name, INVALID_HANDLE));

        impl $name {
            /// The handle of the object.
            pub fn handle(self) -> u32 {
                self.0.body() as u32
            }

            pub(crate) fn from_handle(handle: u32) -> $name {
                $name(Val::object(Tag::$name, handle))
            }
        }
    };
}

impl TestVal for Val {
    fn test_val() -> Val {
        Val::VOID
    }
}

value_type!(
    /// `true` or `false`.
    Bool [True, False] test: Val::TRUE
);
value_type!(
    /// The unit value.
    Void [Void] test: Val::VOID
);
value_type!(
    /// An error value: an error type and code.
    Error [Error] test: Error::from_type_and_code(ScErrorType::Contract, ScErrorCode::InvalidAction).to_val()
);
value_type!(U32Val [U32Val] test: U32Val::from(42).to_val());
value_type!(I32Val [I32Val] test: I32Val::from(-42).to_val());
value_type!(U64Small [U64Small] test: small(Tag::U64Small, 42));
value_type!(I64Small [I64Small] test: small(Tag::I64Small, -42));
value_type!(TimepointSmall [TimepointSmall] test: small(Tag::TimepointSmall, 1_700_000_000));
value_type!(DurationSmall [DurationSmall] test: small(Tag::DurationSmall, 3600));
value_type!(U128Small [U128Small] test: small(Tag::U128Small, 42));
value_type!(I128Small [I128Small] test: small(Tag::I128Small, -42));
value_type!(U256Small [U256Small] test: small(Tag::U256Small, 42));
value_type!(I256Small [I256Small] test: small(Tag::I256Small, -42));
value_type!(
    /// A symbol of at most nine characters, held in the value itself.
    SymbolSmall [SymbolSmall] test: Symbol::test_val()
);
value_type!(
    /// A symbol, small or an object.
    Symbol [SymbolSmall, SymbolObject] test: SymbolSmall::try_from_str("test").expect("a small symbol").to_val()
);
value_type!(U64Val [U64Small, U64Object] test: U64Small::test_val());
value_type!(
    /// A signed 64-bit number, small or an object.
    I64Val [I64Small, I64Object] test: I64Small::test_val()
);
value_type!(TimepointVal [TimepointSmall, TimepointObject] test: TimepointSmall::test_val());
value_type!(DurationVal [DurationSmall, DurationObject] test: DurationSmall::test_val());
value_type!(U128Val [U128Small, U128Object] test: U128Small::test_val());
value_type!(I128Val [I128Small, I128Object] test: I128Small::test_val());
value_type!(U256Val [U256Small, U256Object] test: U256Small::test_val());
value_type!(I256Val [I256Small, I256Object] test: I256Small::test_val());

object_type!(U64Object);
object_type!(I64Object);
object_type!(TimepointObject);
object_type!(DurationObject);
object_type!(U128Object);
object_type!(I128Object);
object_type!(U256Object);
object_type!(I256Object);
object_type!(BytesObject);
object_type!(StringObject);
object_type!(SymbolObject);
object_type!(VecObject);
object_type!(MapObject);
object_type!(AddressObject);

fn small(tag: Tag, value: i64) -> Val {
    Val::from_parts(tag, value as u64 & BODY_MAX)
}

impl From<bool> for Bool {
    fn from(b: bool) -> Bool {
        Bool(if b { Val::TRUE } else { Val::FALSE })
    }
}

impl Bool {
    pub fn to_bool(self) -> bool {
        self.0 == Val::TRUE
    }
}

impl Error {
    pub fn from_type_and_code(error_type: ScErrorType, code: ScErrorCode) -> Error {
        Error(Val::from_parts(Tag::Error, u64::from(error_type as u32) << 32 | u64::from(code as u32)))
    }

    pub fn error_type(self) -> ScErrorType {
        ScErrorType::from_u32((self.0.body() >> 32) as u32).expect("checked when made")
    }

    pub fn error_code(self) -> ScErrorCode {
        ScErrorCode::from_u32(self.0.body() as u32).expect("checked when made")
    }
}

impl From<u32> for U32Val {
    fn from(v: u32) -> U32Val {
        U32Val(Val::from_parts(Tag::U32Val, u64::from(v)))
    }
}

impl From<U32Val> for u32 {
    fn from(v: U32Val) -> u32 {
        v.0.body() as u32
    }
}

impl From<i32> for I32Val {
    fn from(v: i32) -> I32Val {
        I32Val(Val::from_parts(Tag::I32Val, u64::from(v as u32)))
    }
}

impl From<I32Val> for i32 {
    fn from(v: I32Val) -> i32 {
        v.0.body() as u32 as i32
    }
}

macro_rules! small_unsigned {
    ($name:ident) => {
        impl $name {
            /// None when `v` needs more than 56 bits.
            pub fn new(v: u64) -> Option<$name> {
                if v <= BODY_MAX {
                    Some($name(Val::from_parts(Tag::$name, v)))
                } else {
                    None
                }
            }

            pub fn value(self) -> u64 {
                self.0.body()
            }
        }
    };
}

macro_rules! small_signed {
    ($name:ident) => {
        impl $name {
            /// None when `v` needs more than 56 bits.
            pub fn new(v: i64) -> Option<$name> {
                if (v << 8) >> 8 == v {
                    Some($name(small(Tag::$name, v)))
                } else {
                    None
                }
            }

            pub fn value(self) -> i64 {
                self.0.signed_body()
            }
        }
    };
}

small_unsigned!(U64Small);
small_unsigned!(TimepointSmall);
small_unsigned!(DurationSmall);
small_unsigned!(U128Small);
small_unsigned!(U256Small);
small_signed!(I64Small);
small_signed!(I128Small);
small_signed!(I256Small);

impl SymbolSmall {
    /// A small symbol: at most nine of the characters `_`, `0`-`9`, `A`-`Z`, `a`-`z`.
    pub fn try_from_str(s: &str) -> Result<SymbolSmall, HostError> {
        Ok(SymbolSmall(Val::from_parts(Tag::SymbolSmall, encode_small_symbol(s)?)))
    }

    pub fn to_str(self) -> String {
        decode_small_symbol(self.0.body()).expect("checked when made")
    }
}

impl Symbol {
    /// A symbol held in the value itself; longer ones are host objects.
    pub fn try_from_small_str(s: &str) -> Result<Symbol, HostError> {
        Ok(Symbol(SymbolSmall::try_from_str(s)?.to_val()))
    }
}

pub(crate) fn small_symbol_text(v: Val) -> Option<String> {
    if v.tag() == Tag::SymbolSmall {
        decode_small_symbol(v.body())
    } else {
        None
    }
}

/// Where contract data is kept; passed as a `U32Val` of its number.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
#[repr(u32)]
pub enum StorageType {
    Temporary = 0,
    Persistent = 1,
    Instance = 2,
}

impl StorageType {
    pub fn to_val(self) -> Val {
        U32Val::from(self as u32).to_val()
    }
}

impl TestVal for StorageType {
    fn test_val() -> Val {
        StorageType::Persistent.to_val()
    }
}

// Plain integer arguments take the payload of whatever value stands there.
impl TestVal for u64 {
    fn test_val() -> Val {
        U64Small::test_val()
    }
}

impl TestVal for i64 {
    fn test_val() -> Val {
        I64Small::test_val()
    }
}

fn out_of_range(value: i64, name: &str) -> ! {
    panic!("{} is out of the range of {}", value, name)
}

macro_rules! with_initial_value {
    ($name:ident, |$v:ident| $make:expr) => {
        impl TestValWithInitialValue for $name {
            fn test_val_with_initial_value($v: i64) -> Val {
                match $make {
                    Some(made) => made,
                    None => out_of_range($v, stringify!($name)),
                }
            }
        }
    };
}

with_initial_value!(Bool, |v| Some(Bool::from(v != 0).to_val()));
with_initial_value!(U32Val, |v| u32::try_from(v).ok().map(|n| U32Val::from(n).to_val()));
with_initial_value!(I32Val, |v| i32::try_from(v).ok().map(|n| I32Val::from(n).to_val()));
with_initial_value!(U64Small, |v| u64::try_from(v).ok().and_then(U64Small::new).map(U64Small::to_val));
with_initial_value!(U64Val, |v| u64::try_from(v).ok().and_then(U64Small::new).map(U64Small::to_val));
with_initial_value!(TimepointSmall, |v| u64::try_from(v)
    .ok()
    .and_then(TimepointSmall::new)
    .map(TimepointSmall::to_val));
with_initial_value!(TimepointVal, |v| u64::try_from(v).ok().and_then(TimepointSmall::new).map(TimepointSmall::to_val));
with_initial_value!(DurationSmall, |v| u64::try_from(v).ok().and_then(DurationSmall::new).map(DurationSmall::to_val));
with_initial_value!(DurationVal, |v| u64::try_from(v).ok().and_then(DurationSmall::new).map(DurationSmall::to_val));
with_initial_value!(U128Small, |v| u64::try_from(v).ok().and_then(U128Small::new).map(U128Small::to_val));
with_initial_value!(U128Val, |v| u64::try_from(v).ok().and_then(U128Small::new).map(U128Small::to_val));
with_initial_value!(U256Small, |v| u64::try_from(v).ok().and_then(U256Small::new).map(U256Small::to_val));
with_initial_value!(U256Val, |v| u64::try_from(v).ok().and_then(U256Small::new).map(U256Small::to_val));
with_initial_value!(I64Small, |v| I64Small::new(v).map(I64Small::to_val));
with_initial_value!(I64Val, |v| I64Small::new(v).map(I64Small::to_val));
with_initial_value!(I128Small, |v| I128Small::new(v).map(I128Small::to_val));
with_initial_value!(I128Val, |v| I128Small::new(v).map(I128Small::to_val));
with_initial_value!(I256Small, |v| I256Small::new(v).map(I256Small::to_val));
with_initial_value!(I256Val, |v| I256Small::new(v).map(I256Small::to_val));

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn payloads_decode_only_when_well_formed() {
        let cases: &[(u64, bool)] = &[
            (Val::VOID.get_payload(), true),
            (Val::TRUE.get_payload(), true),
            (1 << 8 | Tag::Void as u64, false),
            (u64::from(u32::MAX) << 8 | Tag::U32Val as u64, true),
            ((u64::from(u32::MAX) + 1) << 8 | Tag::U32Val as u64, false),
            // The largest signed 64-bit number has the unknown tag 0xff.
            (i64::MAX as u64, false),
            (15, false),
            (63, false),
            ((9u64 << 32 | 9) << 8 | Tag::Error as u64, true),
            ((10u64 << 32) << 8 | Tag::Error as u64, false),
            ((1u64 << 32 | 10) << 8 | Tag::Error as u64, false),
            (u64::from(u32::MAX) << 8 | Tag::BytesObject as u64, true),
            ((1u64 << 32) << 8 | Tag::VecObject as u64, false),
            (BODY_MAX << 8 | Tag::U64Small as u64, true),
        ];
        for &(payload, ok) in cases {
            assert_eq!(Val::from_payload(payload).is_some(), ok, "{:#x}", payload);
        }
    }

    #[test]
    fn small_symbols_round_trip_and_refuse_what_they_cannot_hold() {
        for s in ["", "a", "pass", "test", "_09AZaz", "kkkkkkkkk", "zzzzzzzzz"] {
            let sym = SymbolSmall::try_from_str(s).unwrap();
            assert_eq!(sym.to_str(), s);
            assert_eq!(Val::from_payload(sym.to_val().get_payload()), Some(sym.to_val()));
        }
        for s in ["kkkkkkkkkk", "a-b", "ä", "a b"] {
            let e = SymbolSmall::try_from_str(s).unwrap_err();
            assert!(e.is(ScErrorType::Value, ScErrorCode::InvalidInput), "{:?}", e);
        }
        // A gap of no character inside the body is no symbol.
        let gap = (38u64 << 12 | 38) << 8 | Tag::SymbolSmall as u64;
        assert_eq!(Val::from_payload(gap), None);
        // Symbols of different lengths differ.
        assert_ne!(SymbolSmall::try_from_str("_").unwrap(), SymbolSmall::try_from_str("__").unwrap());
    }

    #[test]
    fn numbers_keep_their_value_and_sign() {
        assert_eq!(u32::from(U32Val::from(u32::MAX)), u32::MAX);
        assert_eq!(i32::from(I32Val::from(i32::MIN)), i32::MIN);
        assert_eq!(I64Small::new(-1).unwrap().value(), -1);
        assert_eq!(I256Small::new(-(1 << 55)).unwrap().value(), -(1 << 55));
        assert!(I64Small::new(1 << 55).is_none());
        assert!(U64Small::new(BODY_MAX + 1).is_none());
        assert_eq!(U64Small::new(BODY_MAX).unwrap().value(), BODY_MAX);
        let e = Error::from_type_and_code(ScErrorType::Auth, ScErrorCode::UnexpectedSize);
        assert_eq!((e.error_type(), e.error_code()), (ScErrorType::Auth, ScErrorCode::UnexpectedSize));
        assert_eq!(U32Val::test_val_with_initial_value(7), U32Val::from(7).to_val());
        assert_eq!(I64Val::test_val_with_initial_value(-7), I64Small::new(-7).unwrap().to_val());
    }

    #[test]
    #[should_panic(expected = "-1 is out of the range of U32Val")]
    fn initial_value_out_of_range_is_a_broken_test() {
        U32Val::test_val_with_initial_value(-1);
    }

    #[test]
    fn typed_values_accept_only_their_kinds() {
        let small = U64Small::test_val();
        assert!(U64Val::try_from(small).is_ok());
        assert!(U64Object::try_from(small).is_err());
        assert!(Symbol::try_from(SymbolObject::test_val()).is_ok());
        assert!(Bool::try_from(Val::FALSE).is_ok());
        let e = U32Val::try_from(Val::VOID).unwrap_err();
        assert!(e.is(ScErrorType::Value, ScErrorCode::UnexpectedType));
        // The test value of an object type is a handle no object has.
        assert_eq!(BytesObject::test_val().object_handle(), Some(INVALID_HANDLE));
        assert_eq!(format!("{:?}", VecObject::test_val()), format!("VecObject(#{})", INVALID_HANDLE));
        assert_eq!(format!("{:?}", I128Small::test_val()), "I128Small(-42)");
    }
}
