//! Short symbols, held in the word itself.

use crate::{ConversionError, Tag, Val};
use arbitrary::{Arbitrary, Unstructured};
use std::convert::TryFrom;
use std::fmt;

/// The characters of a symbol; a character is stored as its position here
/// plus one, so that a zero code ends the symbol.
const ALPHABET: &[u8; 63] = b"_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const CODE_BITS: u32 = 6;

/// A symbol of up to 9 characters from `[_0-9A-Za-z]`, packed six bits a
/// character, the first character highest.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Symbol(u64);

/// Why a text is no symbol.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum SymbolError {
    TooLong(usize),
    BadChar(char),
}

impl fmt::Display for SymbolError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            SymbolError::TooLong(n) => write!(f, "a symbol has at most {} characters, not {}", Symbol::MAX_LEN, n),
            SymbolError::BadChar(c) => write!(f, "{:?} cannot stand in a symbol", c),
        }
    }
}

impl std::error::Error for SymbolError {}

impl Symbol {
    pub const MAX_LEN: usize = 9;

    pub fn try_from_str(s: &str) -> Result<Symbol, SymbolError> {
        let n = s.chars().count();
        if n > Self::MAX_LEN {
            return Err(SymbolError::TooLong(n));
        }
        let mut body = 0u64;
        for c in s.chars() {
            let position = ALPHABET.iter().position(|&a| a as char == c).ok_or(SymbolError::BadChar(c))?;
            body = body << CODE_BITS | (position as u64 + 1);
        }
        Ok(Symbol(body))
    }

    pub fn len(self) -> usize {
        let mut n = 0;
        let mut body = self.0;
        while body != 0 {
            n += 1;
            body >>= CODE_BITS;
        }
        n
    }

    pub fn is_empty(self) -> bool {
        self.0 == 0
    }

    /// Whether a symbol may hold this character.
    pub fn is_symbol_char(c: char) -> bool {
        ALPHABET.iter().any(|&a| a as char == c)
    }

    /// The kinds of word this type accepts.
    pub const TAGS: &'static [Tag] = &[Tag::SymbolSmall];

    pub fn to_val(self) -> Val {
        Val::from_body_and_tag(self.0, Tag::SymbolSmall).expect("nine six-bit codes fit in a body")
    }

    fn chars(self) -> impl Iterator<Item = char> {
        let n = self.len();
        (0..n).rev().map(move |i| ALPHABET[((self.0 >> (i as u32 * CODE_BITS)) & 0x3F) as usize - 1] as char)
    }
}

impl fmt::Display for Symbol {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.chars().try_for_each(|c| fmt::Write::write_char(f, c))
    }
}

impl fmt::Debug for Symbol {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Symbol({:?})", self.to_string())
    }
}

/// At most nine codes, none of them zero below the highest.
pub(crate) fn is_packed(body: u64) -> bool {
    if body >> (Symbol::MAX_LEN as u32 * CODE_BITS) != 0 {
        return false;
    }
    let mut rest = body;
    while rest != 0 {
        if rest & 0x3F == 0 {
            return false;
        }
        rest >>= CODE_BITS;
    }
    true
}

impl From<Symbol> for Val {
    fn from(s: Symbol) -> Val {
        s.to_val()
    }
}

impl TryFrom<Val> for Symbol {
    type Error = ConversionError;
    fn try_from(v: Val) -> Result<Symbol, ConversionError> {
        // A small symbol's word is packed, or it would be no value.
        if v.tag() == Tag::SymbolSmall {
            Ok(Symbol(v.body()))
        } else {
            Err(ConversionError { wanted: "Symbol", found: v })
        }
    }
}

/// A length up to nine from one choice, then each character from one.
impl Arbitrary for Symbol {
    fn arbitrary(u: &mut Unstructured<'_>) -> arbitrary::Result<Symbol> {
        let n = u.choose_index(Symbol::MAX_LEN + 1)?;
        let mut body = 0u64;
        for _ in 0..n {
            body = body << CODE_BITS | (u.choose_index(ALPHABET.len())? as u64 + 1);
        }
        Ok(Symbol(body))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn texts_of_the_alphabet_up_to_nine_characters_are_symbols() {
        for text in ["", "a", "_", "Z9", "transfer", "abcdefghi", "_________", "zzzzzzzzz"] {
            let s = Symbol::try_from_str(text).unwrap();
            assert_eq!(s.to_string(), text);
            assert_eq!(s.len(), text.len());
            assert_eq!(Symbol::try_from(Val::from(s)), Ok(s), "{:?}", text);
        }
        assert_eq!(Symbol::try_from_str("abcdefghij"), Err(SymbolError::TooLong(10)));
        assert_eq!(Symbol::try_from_str("a-b"), Err(SymbolError::BadChar('-')));
        assert_eq!(Symbol::try_from_str("größe"), Err(SymbolError::BadChar('ö')));
        assert_eq!(Val::from(Symbol::try_from_str("_").unwrap()).get_payload(), 0x10E);
        assert!(Symbol::is_symbol_char('_') && Symbol::is_symbol_char('z') && !Symbol::is_symbol_char('-'));
    }

    #[test]
    fn a_body_with_a_gap_or_above_nine_codes_is_no_symbol() {
        // Neither is a small symbol's word, so neither is a value.
        assert_eq!(Val::from_body_and_tag(1 << 12 | 1, Tag::SymbolSmall), None);
        assert_eq!(Val::from_body_and_tag(1 << 54, Tag::SymbolSmall), None);
        assert!(Symbol::try_from(Val::from_object_handle(Tag::SymbolObject, 1).unwrap()).is_err());
    }

    #[test]
    fn drawn_from_a_length_and_its_characters() {
        let mut u = Unstructured::new(&[3, 11, 0, 63 + 62, 12]);
        assert_eq!(Symbol::arbitrary(&mut u).map(|s| s.to_string()), Ok("A_z".to_string()));
        assert_eq!(u.len(), 1);
        assert_eq!(Symbol::arbitrary(&mut Unstructured::new(&[2, 1])), Err(arbitrary::Error::NotEnoughData));
    }
}
