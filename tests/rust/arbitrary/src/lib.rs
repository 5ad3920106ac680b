//! Structured values drawn from raw bytes, for synthesizing test input.
//!
//! A value is read off an [`Unstructured`] byte source front to back: an enum
//! takes its variant from the bytes, then each field in turn; integers take
//! their width in little-endian bytes. A draw that needs more bytes than are
//! left fails with [`Error::NotEnoughData`] instead of inventing them.
//!
//! Recursive types need a way out. Every derived value counts one level of
//! nesting. Deeper than the byte source's depth bound, an enum chooses only
//! among its variants that cannot recurse (no field through a `Box`, `Rc` or
//! `Arc`, and none naming the type itself), where it has any; one that has none
//! goes on, and a draw nested deeper than the depth limit fails with
//! [`Error::TooDeep`]. So every draw ends, and none grows the stack without bound.
//!
//! ```
//! use arbitrary::{Arbitrary, Unstructured};
//!
//! #[derive(Arbitrary, Debug, PartialEq)]
//! enum Tree {
//!     Leaf(u8),
//!     Node(Box<Tree>, Box<Tree>),
//! }
//!
//! let mut u = Unstructured::new(&[1, 0, 7, 0, 9]);
//! let tree = Tree::arbitrary(&mut u).unwrap();
//! assert_eq!(tree, Tree::Node(Box::new(Tree::Leaf(7)), Box::new(Tree::Leaf(9))));
//! assert!(u.is_empty());
//! ```
//!
//! The derive takes no generic types:
//!
//! ```compile_fail
//! #[derive(arbitrary::Arbitrary)]
//! struct Wrapper<T>(T);
//! ```

pub use arbitrary_derive::Arbitrary;

use std::fmt;

/// Why a value could not be drawn.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Error {
    /// The bytes ran out before the value was complete.
    NotEnoughData,
    /// The value nests deeper than the byte source's depth limit.
    TooDeep,
    /// A choice among no alternatives: the type has no values.
    EmptyChoose,
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            Error::NotEnoughData => "not enough data left to draw the value",
            Error::TooDeep => "the value nests deeper than the depth limit",
            Error::EmptyChoose => "a choice among no alternatives",
        })
    }
}

impl std::error::Error for Error {}

pub type Result<T> = std::result::Result<T, Error>;

/// The byte source that values are drawn from, with the nesting bookkeeping.
#[derive(Debug)]
pub struct Unstructured<'a> {
    data: &'a [u8],
    depth: u32,
    deepest: u32,
    depth_bound: u32,
    depth_limit: u32,
}

impl<'a> Unstructured<'a> {
    /// Past this depth enums keep to their non-recursive variants where they can.
    pub const DEFAULT_DEPTH_BOUND: u32 = 8;
    /// Past this depth a draw fails.
    pub const DEFAULT_DEPTH_LIMIT: u32 = 64;

    pub fn new(data: &'a [u8]) -> Self {
        Unstructured {
            data,
            depth: 0,
            deepest: 0,
            depth_bound: Self::DEFAULT_DEPTH_BOUND,
            depth_limit: Self::DEFAULT_DEPTH_LIMIT,
        }
    }

    /// The same bytes with another depth bound and limit (`bound <= limit`).
    pub fn with_depth(mut self, bound: u32, limit: u32) -> Self {
        assert!(bound <= limit, "depth bound {} above the depth limit {}", bound, limit);
        self.depth_bound = bound;
        self.depth_limit = limit;
        self
    }

    /// Bytes not yet read.
    pub fn len(&self) -> usize {
        self.data.len()
    }

    pub fn is_empty(&self) -> bool {
        self.data.is_empty()
    }

    /// The next `n` bytes, or an error when fewer are left (nothing is read then).
    pub fn bytes(&mut self, n: usize) -> Result<&'a [u8]> {
        if n > self.data.len() {
            return Err(Error::NotEnoughData);
        }
        let (head, rest) = self.data.split_at(n);
        self.data = rest;
        Ok(head)
    }

    /// An index below `n`, from as few bytes as hold one: none for a single
    /// choice, one byte up to 256 choices, two up to 65536, else four or eight.
    pub fn choose_index(&mut self, n: usize) -> Result<usize> {
        let width = match n {
            0 => return Err(Error::EmptyChoose),
            1 => return Ok(0),
            2..=0x100 => 1,
            0x101..=0x1_0000 => 2,
            _ if n as u64 <= 0x1_0000_0000 => 4,
            _ => 8,
        };
        let mut raw = [0u8; 8];
        raw[..width].copy_from_slice(self.bytes(width)?);
        Ok((u64::from_le_bytes(raw) % n as u64) as usize)
    }

    /// A value of any type that can be drawn.
    pub fn arbitrary<T: Arbitrary>(&mut self) -> Result<T> {
        T::arbitrary(self)
    }

    /// The nesting of the value being drawn: 0 outside any derived value.
    pub fn depth(&self) -> u32 {
        self.depth
    }

    /// The deepest nesting reached by the draws so far.
    pub fn deepest(&self) -> u32 {
        self.deepest
    }

    /// Draws one level of a nested value (derived impls call this around their
    /// own body); fails past the depth limit without reading anything.
    pub fn nested<T>(&mut self, draw: impl FnOnce(&mut Self) -> Result<T>) -> Result<T> {
        if self.depth >= self.depth_limit {
            return Err(Error::TooDeep);
        }
        self.depth += 1;
        self.deepest = self.deepest.max(self.depth);
        let result = draw(self);
        self.depth -= 1;
        result
    }

    /// The variant of an enum, given which of its variants can recurse. Past
    /// the depth bound only the others are candidates, if there are any.
    pub fn choose_variant(&mut self, recursive: &[bool]) -> Result<usize> {
        let leaves = recursive.iter().filter(|r| !**r).count();
        if self.depth > self.depth_bound && leaves > 0 {
            let k = self.choose_index(leaves)?;
            let (index, _) = recursive.iter().enumerate().filter(|(_, r)| !**r).nth(k).expect("k < leaves");
            return Ok(index);
        }
        self.choose_index(recursive.len())
    }
}

/// A type whose values can be drawn from bytes.
pub trait Arbitrary: Sized {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self>;
}

macro_rules! little_endian {
    ($($t:ty),*) => {
        $(
            impl Arbitrary for $t {
                fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
                    const WIDTH: usize = std::mem::size_of::<$t>();
                    let mut raw = [0u8; WIDTH];
                    raw.copy_from_slice(u.bytes(WIDTH)?);
                    Ok(<$t>::from_le_bytes(raw))
                }
            }
        )*
    };
}

little_endian!(u8, u16, u32, u64, u128, i8, i16, i32, i64, i128);

/// Eight bytes whatever the platform, so a byte string draws the same everywhere.
impl Arbitrary for usize {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        Ok(u64::arbitrary(u)? as usize)
    }
}

impl Arbitrary for isize {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        Ok(i64::arbitrary(u)? as isize)
    }
}

/// One byte; its lowest bit is the value.
impl Arbitrary for bool {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        Ok(u8::arbitrary(u)? & 1 == 1)
    }
}

impl Arbitrary for () {
    fn arbitrary(_: &mut Unstructured<'_>) -> Result<Self> {
        Ok(())
    }
}

impl<T: Arbitrary> Arbitrary for Box<T> {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        Ok(Box::new(T::arbitrary(u)?))
    }
}

/// A byte says whether there is a value (its lowest bit), then the value.
impl<T: Arbitrary> Arbitrary for Option<T> {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        Ok(if bool::arbitrary(u)? { Some(T::arbitrary(u)?) } else { None })
    }
}

macro_rules! tuple {
    ($($name:ident),+) => {
        impl<$($name: Arbitrary),+> Arbitrary for ($($name,)+) {
            fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
                Ok(($($name::arbitrary(u)?,)+))
            }
        }
    };
}

tuple!(A);
tuple!(A, B);
tuple!(A, B, C);
tuple!(A, B, C, D);

impl<T: Arbitrary, const N: usize> Arbitrary for [T; N] {
    fn arbitrary(u: &mut Unstructured<'_>) -> Result<Self> {
        let mut items = Vec::with_capacity(N);
        for _ in 0..N {
            items.push(T::arbitrary(u)?);
        }
        match items.try_into() {
            Ok(array) => Ok(array),
            Err(_) => unreachable!("exactly N items"),
        }
    }
}

// The derive names this crate by its absolute path, also in its own tests.
extern crate self as arbitrary;
