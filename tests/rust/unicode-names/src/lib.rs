//! A module, functions, arguments and types named with letters that rustc
//! takes in identifiers since Unicode 16.0 (Garay U+10D50, U+10D51) and 17.0
//! (Sidetic U+10940): the list macro hands them on as identifiers that a
//! callback can define and call.

// Letters of historic scripts, chosen for being new, not for being readable.
#![allow(uncommon_codepoints)]

// `pub mod names;` (src/names.rs) where rustc takes these letters, else nothing.
include!(concat!(env!("OUT_DIR"), "/names_module.rs"));
