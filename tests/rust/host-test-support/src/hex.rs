//! Hexadecimal text to bytes.

use std::fmt;

#[derive(Clone, Debug, PartialEq, Eq)]
pub enum FromHexError {
    OddLength,
    InvalidHexCharacter { c: char, index: usize },
}

impl fmt::Display for FromHexError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            FromHexError::OddLength => write!(f, "odd number of hexadecimal digits"),
            FromHexError::InvalidHexCharacter { c, index } => write!(f, "{:?} at {} is no hexadecimal digit", c, index),
        }
    }
}

impl std::error::Error for FromHexError {}

/// A value read from hexadecimal digits, upper or lower case, two per byte.
pub trait FromHex: Sized {
    type Error;
    fn from_hex<T: AsRef<[u8]>>(hex: T) -> Result<Self, Self::Error>;
}

fn digit(c: u8, index: usize) -> Result<u8, FromHexError> {
    match c {
        b'0'..=b'9' => Ok(c - b'0'),
        b'a'..=b'f' => Ok(c - b'a' + 10),
        b'A'..=b'F' => Ok(c - b'A' + 10),
        _ => Err(FromHexError::InvalidHexCharacter { c: c as char, index }),
    }
}

impl FromHex for Vec<u8> {
    type Error = FromHexError;
    fn from_hex<T: AsRef<[u8]>>(hex: T) -> Result<Vec<u8>, FromHexError> {
        let hex = hex.as_ref();
        if hex.len() % 2 != 0 {
            return Err(FromHexError::OddLength);
        }
        hex.chunks(2)
            .enumerate()
            .map(|(i, pair)| Ok(digit(pair[0], 2 * i)? << 4 | digit(pair[1], 2 * i + 1)?))
            .collect()
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn digits_become_bytes() {
        assert_eq!(Vec::<u8>::from_hex("00ff7Fa0"), Ok(vec![0, 255, 127, 160]));
        assert_eq!(Vec::<u8>::from_hex(b""), Ok(vec![]));
        assert_eq!(Vec::<u8>::from_hex("abc"), Err(FromHexError::OddLength));
        assert_eq!(Vec::<u8>::from_hex("0g"), Err(FromHexError::InvalidHexCharacter { c: 'g', index: 1 }));
    }
}
