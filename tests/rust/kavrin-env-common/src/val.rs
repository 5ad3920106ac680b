//! The word that every value is, and its layout.

use crate::symbol::is_packed;
use crate::xdr::ScErrorType;
use crate::{Error, I32Val, Symbol, U32Val};
use std::convert::TryFrom;
use std::fmt;

numbered! {
    /// The kind of value a word holds.
    pub enum Tag: u8, from_u8 {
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
}

impl Tag {
    /// Objects are handles into the host's object table, not values in themselves.
    pub fn is_object(self) -> bool {
        self as u8 >= Tag::U64Object as u8
    }
}

const MINOR_MAX: u32 = 0x00FF_FFFF;

/// One value as the wasm side holds it: a word whose tag is known and whose
/// body is well-formed for that tag. The derived order is that of the words;
/// a host orders values by their content.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Val(u64);

impl Val {
    /// Bits that a body may use.
    pub const BODY_BITS: u32 = 56;
    pub const BODY_MAX: u64 = (1 << Self::BODY_BITS) - 1;

    pub const VOID: Val = Val(Tag::Void as u64);
    pub const TRUE: Val = Val(Tag::True as u64);
    pub const FALSE: Val = Val(Tag::False as u64);

    /// The value that these 64 bits encode, if they encode one.
    pub fn from_payload(payload: u64) -> Option<Val> {
        let tag = Tag::from_u8(payload as u8)?;
        let v = Val(payload);
        let well_formed = match tag {
            Tag::False | Tag::True | Tag::Void => v.body() == 0,
            Tag::U32Val | Tag::I32Val => v.minor() == 0,
            Tag::Error => ScErrorType::from_u32(v.minor()).is_some(),
            Tag::SymbolSmall => is_packed(v.body()),
            t if t.is_object() => v.minor() == 0,
            _ => true,
        };
        if well_formed {
            Some(v)
        } else {
            None
        }
    }

    /// The raw 64 bits, as they cross into wasm.
    pub const fn get_payload(self) -> u64 {
        self.0
    }

    pub fn tag(self) -> Tag {
        Tag::from_u8(self.0 as u8).expect("a Val always has a known tag")
    }

    pub fn to_val(self) -> Val {
        self
    }

    /// A word of this kind; `None` when the body does not fit in 56 bits or
    /// is no body of that kind.
    pub fn from_body_and_tag(body: u64, tag: Tag) -> Option<Val> {
        if body > Self::BODY_MAX {
            return None;
        }
        Val::from_payload(body << 8 | tag as u64)
    }

    /// A word of this kind whose body is a 56-bit two's-complement number;
    /// `None` when `body` needs more bits.
    pub fn from_signed_body_and_tag(body: i64, tag: Tag) -> Option<Val> {
        if (body << 8) >> 8 != body {
            return None;
        }
        Val::from_body_and_tag(body as u64 & Self::BODY_MAX, tag)
    }

    /// A word of this kind with a major and a minor part; `None` when the
    /// minor part does not fit in 24 bits or the parts are no body of that kind.
    pub fn from_major_minor_and_tag(major: u32, minor: u32, tag: Tag) -> Option<Val> {
        if minor > MINOR_MAX {
            return None;
        }
        Val::from_payload(Val::from_major_minor(major, minor, tag).0)
    }

    /// The handle of an object of this kind; `None` when the kind is no object.
    pub fn from_object_handle(tag: Tag, handle: u32) -> Option<Val> {
        if tag.is_object() {
            Some(Val::from_major_minor(handle, 0, tag))
        } else {
            None
        }
    }

    pub const fn body(self) -> u64 {
        self.0 >> 8
    }

    /// The body read as a 56-bit two's-complement number.
    pub const fn signed_body(self) -> i64 {
        (self.0 as i64) >> 8
    }

    /// The upper 32 bits, where the 32-bit kinds keep their number, an error
    /// its code and an object its handle.
    pub const fn major(self) -> u32 {
        (self.0 >> 32) as u32
    }

    /// Bits 8 to 31, which only an error uses (for its type).
    pub const fn minor(self) -> u32 {
        ((self.0 >> 8) as u32) & MINOR_MAX
    }

    pub fn is_object(self) -> bool {
        self.tag().is_object()
    }

    /// The object handle, when the value is one.
    pub fn object_handle(self) -> Option<u32> {
        if self.is_object() {
            Some(self.major())
        } else {
            None
        }
    }

    /// For parts that are known to be well-formed for the tag.
    pub(crate) const fn from_major_minor(major: u32, minor: u32, tag: Tag) -> Val {
        Val((major as u64) << 32 | (minor as u64) << 8 | tag as u64)
    }
}

impl fmt::Debug for Val {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let tag = self.tag();
        match tag {
            Tag::False => write!(f, "Bool(false)"),
            Tag::True => write!(f, "Bool(true)"),
            Tag::Void => write!(f, "Void"),
            Tag::Error => fmt::Debug::fmt(&Error::try_from(*self).expect("checked when made"), f),
            Tag::U32Val => fmt::Debug::fmt(&U32Val::try_from(*self).expect("checked when made"), f),
            Tag::I32Val => fmt::Debug::fmt(&I32Val::try_from(*self).expect("checked when made"), f),
            Tag::SymbolSmall => {
                write!(f, "SymbolSmall({:?})", Symbol::try_from(*self).expect("checked when made").to_string())
            }
            Tag::U64Small | Tag::TimepointSmall | Tag::DurationSmall | Tag::U128Small | Tag::U256Small => {
                write!(f, "{:?}({})", tag, self.body())
            }
            Tag::I64Small | Tag::I128Small | Tag::I256Small => write!(f, "{:?}({})", tag, self.signed_body()),
            _ => write!(f, "{:?}(#{})", tag, self.major()),
        }
    }
}

/// A value that is not one of the wanted type.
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

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn payloads_decode_only_when_well_formed() {
        let error = |code: u64, kind: u64| code << 32 | kind << 8 | Tag::Error as u64;
        let cases: &[(u64, bool)] = &[
            (Val::VOID.get_payload(), true),
            (Val::TRUE.get_payload(), true),
            (1 << 8 | Tag::Void as u64, false),
            (u64::from(u32::MAX) << 32 | Tag::U32Val as u64, true),
            // A 32-bit kind with bits set between tag and number.
            (1 << 8 | Tag::U32Val as u64, false),
            (1 << 31 | Tag::I32Val as u64, false),
            // The largest signed 64-bit number has the unknown tag 0xff.
            (i64::MAX as u64, false),
            (15, false),
            (63, false),
            (error(9, 9), true),
            (error(0, 10), false),
            // Contracts choose their own codes: any code of a known type is an error.
            (error(10, 1), true),
            (error(u64::from(u32::MAX), 0), true),
            (u64::from(u32::MAX) << 32 | Tag::BytesObject as u64, true),
            (1 << 8 | Tag::VecObject as u64, false),
            (Val::BODY_MAX << 8 | Tag::U64Small as u64, true),
        ];
        for &(payload, ok) in cases {
            assert_eq!(Val::from_payload(payload).is_some(), ok, "{:#x}", payload);
        }
    }

    #[test]
    fn bodies_and_parts_that_do_not_fit_are_refused() {
        assert_eq!(Val::from_body_and_tag(1 << 55, Tag::U64Small).map(Val::get_payload), Some(0x8000_0000_0000_0006));
        assert_eq!(Val::from_body_and_tag(1 << 56, Tag::U64Small), None);
        assert_eq!(Val::from_signed_body_and_tag(-1, Tag::I64Small).map(Val::signed_body), Some(-1));
        assert_eq!(Val::from_signed_body_and_tag(-(1 << 55), Tag::I256Small).map(Val::signed_body), Some(-(1 << 55)));
        assert_eq!(Val::from_signed_body_and_tag(1 << 55, Tag::I64Small), None);
        assert_eq!(Val::from_major_minor_and_tag(5, 3, Tag::Error).map(Val::get_payload), Some(0x0000_0005_0000_0303));
        assert_eq!(Val::from_major_minor_and_tag(5, 1 << 24, Tag::Error), None);
        assert_eq!(Val::from_major_minor_and_tag(1, 99, Tag::Error), None, "99 is no error type");
        assert_eq!(Val::from_object_handle(Tag::VecObject, 3).map(Val::get_payload), Some(0x0000_0003_0000_004B));
        assert_eq!(Val::from_object_handle(Tag::U64Small, 3), None);
        assert_eq!(Val::from_object_handle(Tag::MapObject, 7).and_then(Val::object_handle), Some(7));
        assert_eq!(Val::TRUE.object_handle(), None);
        assert!(Tag::AddressObject.is_object() && !Tag::SymbolSmall.is_object());
    }

    #[test]
    fn debug_names_the_kind_and_shows_the_content() {
        let cases: &[(u64, &str)] = &[
            (Val::FALSE.get_payload(), "Bool(false)"),
            (Val::VOID.get_payload(), "Void"),
            (0x0000_0006_0000_0003, "Error(Contract, InvalidAction)"),
            (0x0000_00FF_0000_0103, "Error(WasmVm, 255)"),
            (0x0000_0007_0000_0004, "U32Val(7)"),
            (0xFFFF_FFFF_0000_0005, "I32Val(-1)"),
            (0xFFFF_FFFF_FFFF_FF07, "I64Small(-1)"),
            (0x0000_0000_0000_2A0C, "U256Small(42)"),
            (0x0000_0000_0000_4C0E, "SymbolSmall(\"_A\")"),
            (0xFFFF_FFFF_0000_004B, "VecObject(#4294967295)"),
        ];
        for &(payload, text) in cases {
            assert_eq!(format!("{:?}", Val::from_payload(payload).unwrap()), text);
        }
    }
}
