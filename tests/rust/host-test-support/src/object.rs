//! Host objects: what a handle names, and the host-side values that become
//! objects when added to a host.

use crate::error::{err, HostError, ScErrorCode, ScErrorType};
use crate::host::Host;
use crate::val::*;

/// The content of a host object.
#[derive(Clone, Debug, PartialEq, Eq)]
pub enum HostObject {
    U64(u64),
    I64(i64),
    Timepoint(u64),
    Duration(u64),
    U128(u128),
    I128(i128),
    /// Big-endian.
    U256([u8; 32]),
    /// Big-endian two's complement.
    I256([u8; 32]),
    Bytes(Vec<u8>),
    String(Vec<u8>),
    Symbol(Vec<u8>),
    Vec(Vec<Val>),
    /// Entries in ascending order of their keys, no key twice.
    Map(Vec<(Val, Val)>),
    Address(ScAddress),
}

impl HostObject {
    /// The kind of the handles of this object.
    pub fn tag(&self) -> Tag {
        match self {
            HostObject::U64(_) => Tag::U64Object,
            HostObject::I64(_) => Tag::I64Object,
            HostObject::Timepoint(_) => Tag::TimepointObject,
            HostObject::Duration(_) => Tag::DurationObject,
            HostObject::U128(_) => Tag::U128Object,
            HostObject::I128(_) => Tag::I128Object,
            HostObject::U256(_) => Tag::U256Object,
            HostObject::I256(_) => Tag::I256Object,
            HostObject::Bytes(_) => Tag::BytesObject,
            HostObject::String(_) => Tag::StringObject,
            HostObject::Symbol(_) => Tag::SymbolObject,
            HostObject::Vec(_) => Tag::VecObject,
            HostObject::Map(_) => Tag::MapObject,
            HostObject::Address(_) => Tag::AddressObject,
        }
    }
}

/// A contract's or an account's address.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub enum ScAddress {
    Account([u8; 32]),
    Contract([u8; 32]),
}

/// The most bytes a symbol object holds.
pub const SCSYMBOL_LIMIT: usize = 32;

fn too_long(what: &str, len: usize, limit: usize) -> HostError {
    err(ScErrorType::Value, ScErrorCode::ExceededLimit, format!("{} of {} bytes, {} at most", what, len, limit))
}

/// Bytes, to become a `BytesObject`.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct ScBytes(pub Vec<u8>);

impl TryFrom<Vec<u8>> for ScBytes {
    type Error = HostError;
    fn try_from(bytes: Vec<u8>) -> Result<ScBytes, HostError> {
        if bytes.len() > u32::MAX as usize {
            return Err(too_long("bytes", bytes.len(), u32::MAX as usize));
        }
        Ok(ScBytes(bytes))
    }
}

/// A host-side sequence of bytes of at most `$limit`, made from bytes or a text.
macro_rules! byte_content {
    ($(#[$doc:meta])* $name:ident, $what:literal, $limit:expr) => {
        $(#[$doc])*
        #[derive(Clone, Debug, Default, PartialEq, Eq)]
        pub struct $name(Vec<u8>);

        impl $name {
            pub fn as_bytes(&self) -> &[u8] {
                &self.0
            }
        }

        impl TryFrom<Vec<u8>> for $name {
            type Error = HostError;
            fn try_from(bytes: Vec<u8>) -> Result<$name, HostError> {
                if bytes.len() > $limit {
                    return Err(too_long($what, bytes.len(), $limit));
                }
                Ok($name(bytes))
            }
        }

        impl TryFrom<&str> for $name {
            type Error = HostError;
            fn try_from(s: &str) -> Result<$name, HostError> {
                $name::try_from(s.as_bytes().to_vec())
            }
        }
    };
}

byte_content!(
    /// A string of bytes (not necessarily UTF-8), to become a `StringObject`.
    ScString, "a string", u32::MAX as usize
);
byte_content!(
    /// The bytes of a symbol, to become a `SymbolObject`. Only the length is
    /// bounded here; which characters a symbol may hold is checked where a
    /// contract makes one.
    ScSymbol, "a symbol", SCSYMBOL_LIMIT
);

/// A vector of values, to become a `VecObject`. Its elements are kept as
/// they are: an element that is no live object's handle is refused only
/// where a host function uses it.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct HostVec(Vec<Val>);

impl HostVec {
    pub fn from_vec(vals: Vec<Val>) -> Result<HostVec, HostError> {
        if vals.len() > u32::MAX as usize {
            return Err(too_long("a vector", vals.len(), u32::MAX as usize));
        }
        Ok(HostVec(vals))
    }

    pub fn as_slice(&self) -> &[Val] {
        &self.0
    }
}

/// A map of values, to become a `MapObject`: its entries sorted by the
/// host's order of values, each key once.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct HostMap(Vec<(Val, Val)>);

impl HostMap {
    /// Sorts the entries by key; a key twice, or a key that cannot be
    /// compared (a dead object handle), is refused.
    pub fn from_map(mut entries: Vec<(Val, Val)>, host: &Host) -> Result<HostMap, HostError> {
        let mut failure = None;
        entries.sort_by(|a, b| {
            host.compare(a.0, b.0).unwrap_or_else(|e| {
                failure.get_or_insert(e);
                std::cmp::Ordering::Equal
            })
        });
        if let Some(e) = failure {
            return Err(e);
        }
        for pair in entries.windows(2) {
            if host.compare(pair[0].0, pair[1].0)? == std::cmp::Ordering::Equal {
                return Err(err(
                    ScErrorType::Object,
                    ScErrorCode::InvalidInput,
                    format!("map key {:?} is there twice", pair[0].0),
                ));
            }
        }
        Ok(HostMap(entries))
    }

    pub fn as_slice(&self) -> &[(Val, Val)] {
        &self.0
    }
}

/// What `Host::add_host_object` takes, and the handle it gives back.
pub trait HostObjectType {
    type Handle;
    fn into_host_object(self) -> HostObject;
    fn handle_of(handle: u32) -> Self::Handle;
}

macro_rules! host_object_type {
    ($t:ty => $handle:ident, |$x:ident| $object:expr) => {
        impl HostObjectType for $t {
            type Handle = $handle;
            fn into_host_object(self) -> HostObject {
                let $x = self;
                $object
            }
            fn handle_of(handle: u32) -> $handle {
                $handle::from_handle(handle)
            }
        }
    };
}

host_object_type!(ScBytes => BytesObject, |x| HostObject::Bytes(x.0));
host_object_type!(ScString => StringObject, |x| HostObject::String(x.0));
host_object_type!(ScSymbol => SymbolObject, |x| HostObject::Symbol(x.0));
host_object_type!(HostVec => VecObject, |x| HostObject::Vec(x.0));
host_object_type!(HostMap => MapObject, |x| HostObject::Map(x.0));
host_object_type!(ScAddress => AddressObject, |x| HostObject::Address(x));

/// A live object of a type, made by the host for a test.
pub trait TestObject: Sized {
    fn test_object(host: &Host) -> Self;
}

/// A live object of a sized type (bytes, string, symbol, vector, map) with
/// `len` elements.
pub trait TestObjectWithInitialLength: Sized {
    /// Panics when the type cannot be that long: a test that asks for it is wrong.
    fn test_object_with_initial_length(host: &Host, len: u32) -> Self;
}

fn made<H: Copy>(host: &Host, object: HostObject, handle: fn(u32) -> H) -> H {
    let v = host.add_object(object).unwrap_or_else(|e| panic!("the host refused a test object: {:?}", e));
    handle(v.object_handle().expect("an object handle"))
}

macro_rules! test_object {
    ($handle:ident, |$host:ident| $object:expr) => {
        impl TestObject for $handle {
            fn test_object($host: &Host) -> $handle {
                made($host, $object, $handle::from_handle)
            }
        }
    };
}

// Numbers too large to be small values, so that they need their object.
test_object!(U64Object, |_h| HostObject::U64(u64::MAX));
test_object!(I64Object, |_h| HostObject::I64(i64::MIN));
test_object!(TimepointObject, |_h| HostObject::Timepoint(u64::MAX));
test_object!(DurationObject, |_h| HostObject::Duration(u64::MAX));
test_object!(U128Object, |_h| HostObject::U128(u128::MAX));
test_object!(I128Object, |_h| HostObject::I128(i128::MIN));
test_object!(U256Object, |_h| HostObject::U256([0xff; 32]));
test_object!(I256Object, |_h| {
    let mut min = [0u8; 32];
    min[0] = 0x80;
    HostObject::I256(min)
});
test_object!(BytesObject, |_h| HostObject::Bytes((0..32).collect()));
test_object!(StringObject, |_h| HostObject::String(b"a test string".to_vec()));
test_object!(SymbolObject, |_h| HostObject::Symbol(b"a_test_symbol_object".to_vec()));
test_object!(VecObject, |_h| HostObject::Vec(vec![U32Val::from(1).to_val(), U32Val::from(2).to_val()]));
test_object!(MapObject, |_h| HostObject::Map(vec![(U32Val::from(1).to_val(), Val::TRUE)]));
test_object!(AddressObject, |h| HostObject::Address(h.new_account_address()));

macro_rules! test_object_with_length {
    ($handle:ident, |$n:ident| $object:expr) => {
        impl TestObjectWithInitialLength for $handle {
            fn test_object_with_initial_length(host: &Host, $n: u32) -> $handle {
                made(host, $object, $handle::from_handle)
            }
        }
    };
}

test_object_with_length!(BytesObject, |n| HostObject::Bytes((0..n).map(|i| i as u8).collect()));
test_object_with_length!(StringObject, |n| HostObject::String((0..n).map(|i| b'a' + (i % 26) as u8).collect()));
test_object_with_length!(SymbolObject, |n| {
    assert!(n as usize <= SCSYMBOL_LIMIT, "a symbol of {} bytes, {} at most", n, SCSYMBOL_LIMIT);
    HostObject::Symbol((0..n).map(|i| b'a' + (i % 26) as u8).collect())
});
test_object_with_length!(VecObject, |n| HostObject::Vec((0..n).map(|i| U32Val::from(i).to_val()).collect()));
// The keys are U32Vals in ascending order: already a map.
test_object_with_length!(MapObject, |n| HostObject::Map(
    (0..n).map(|i| (U32Val::from(i).to_val(), U32Val::from(i).to_val())).collect()
));
