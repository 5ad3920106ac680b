//! The typed values of the host: a type for each kind of the value-kind
//! table that `kavrin_env_common` has none for, each a [`Val`] of the kinds it
//! admits, and the values that stand in tests for arguments of a type. The
//! word and its layout, and the plain types `Void`, `Bool`, `Error`,
//! `U32Val`, `I32Val` and `StorageType`, are those of `kavrin_env_common`.
//!
//! `Symbol` here is the kind that admits small symbols and symbol objects;
//! the small symbol of `kavrin_env_common` is behind [`SymbolSmall`].

use crate::error::{invalid_input, HostError};
use kavrin_env_common::xdr::{ScErrorCode, ScErrorType};
use kavrin_env_common::Symbol as SmallSymbol;
pub use kavrin_env_common::{Bool, ConversionError, Error, I32Val, StorageType, Tag, U32Val, Val, Void};
use std::fmt;

/// The handle that the `test_val()` of every object type carries: the host
/// never gives it to an object, so it is never live.
pub const INVALID_HANDLE: u32 = u32::MAX;

/// The value that stands in a test for an argument of a type.
pub trait TestVal {
    fn test_val() -> Val;
}

/// A test value of a number type, from a given number.
pub trait TestValWithInitialValue {
    /// Panics when the type cannot hold `value`: a test that asks for it is wrong.
    fn test_val_with_initial_value(value: i64) -> Val;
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
            type Error = ConversionError;
            fn try_from(v: Val) -> Result<$name, ConversionError> {
                if $name::TAGS.contains(&v.tag()) {
                    Ok($name(v))
                } else {
                    Err(ConversionError { wanted: stringify!($name), found: v })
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
        value_type!($(#[$doc])* $name [$name] test: $name::from_handle(INVALID_HANDLE).to_val());

        impl $name {
            /// The handle of the object.
            pub fn handle(self) -> u32 {
                self.0.major()
            }

            pub(crate) fn from_handle(handle: u32) -> $name {
                $name(Val::from_object_handle(Tag::$name, handle).expect("an object kind"))
            }
        }
    };
}

macro_rules! test_val {
    ($($name:ty => $test:expr;)*) => {
        $(
            impl TestVal for $name {
                fn test_val() -> Val {
                    $test
                }
            }
        )*
    };
}

test_val! {
    Val => Val::VOID;
    Bool => Val::TRUE;
    Void => Val::VOID;
    Error => Error::from_type_and_code(ScErrorType::Contract, ScErrorCode::InvalidAction).to_val();
    U32Val => U32Val::from(42).to_val();
    I32Val => I32Val::from(-42).to_val();
    StorageType => StorageType::Persistent.to_val();
    // Plain integer arguments take the payload of whatever value stands there.
    u64 => U64Small::test_val();
    i64 => I64Small::test_val();
}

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
    Val::from_signed_body_and_tag(value, tag).expect("a small test value")
}

macro_rules! small_number {
    ($($name:ident: $number:ty, $from:ident, $body:ident;)*) => {
        $(
            impl $name {
                /// None when `v` needs more than 56 bits.
                pub fn new(v: $number) -> Option<$name> {
                    Val::$from(v, Tag::$name).map($name)
                }

                pub fn value(self) -> $number {
                    self.0.$body()
                }
            }
        )*
    };
}

small_number! {
    U64Small: u64, from_body_and_tag, body;
    TimepointSmall: u64, from_body_and_tag, body;
    DurationSmall: u64, from_body_and_tag, body;
    U128Small: u64, from_body_and_tag, body;
    U256Small: u64, from_body_and_tag, body;
    I64Small: i64, from_signed_body_and_tag, signed_body;
    I128Small: i64, from_signed_body_and_tag, signed_body;
    I256Small: i64, from_signed_body_and_tag, signed_body;
}

impl SymbolSmall {
    /// A small symbol: at most nine of the characters `_`, `0`-`9`, `A`-`Z`, `a`-`z`.
    pub fn try_from_str(s: &str) -> Result<SymbolSmall, HostError> {
        match SmallSymbol::try_from_str(s) {
            Ok(symbol) => Ok(SymbolSmall(symbol.to_val())),
            Err(e) => Err(invalid_input(format!("{:?} is no small symbol: {}", s, e))),
        }
    }

    pub fn to_str(self) -> String {
        small_symbol_text(self.0).expect("checked when made")
    }
}

impl Symbol {
    /// A symbol held in the value itself; longer ones are host objects.
    pub fn try_from_small_str(s: &str) -> Result<Symbol, HostError> {
        Ok(Symbol(SymbolSmall::try_from_str(s)?.to_val()))
    }
}

pub(crate) fn small_symbol_text(v: Val) -> Option<String> {
    SmallSymbol::try_from(v).ok().map(|s| s.to_string())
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
        assert!(U64Small::new(Val::BODY_MAX + 1).is_none());
        assert_eq!(U64Small::new(Val::BODY_MAX).unwrap().value(), Val::BODY_MAX);
        let e = Error::from_type_and_code(ScErrorType::Auth, ScErrorCode::UnexpectedSize);
        assert_eq!((e.kind(), e.error_code()), (ScErrorType::Auth, Some(ScErrorCode::UnexpectedSize)));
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
        let e = HostError::from(U32Val::try_from(Val::VOID).unwrap_err());
        assert!(e.is(ScErrorType::Value, ScErrorCode::UnexpectedType));
        // The test value of an object type is a handle no object has.
        assert_eq!(BytesObject::test_val().object_handle(), Some(INVALID_HANDLE));
        assert_eq!(format!("{:?}", VecObject::test_val()), format!("VecObject(#{})", INVALID_HANDLE));
        assert_eq!(format!("{:?}", I128Small::test_val()), "I128Small(-42)");
    }
}
