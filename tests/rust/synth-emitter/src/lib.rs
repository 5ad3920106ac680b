//! The function emitter of the expression enums (`emitter.rs`, shared by the
//! crates of the other interface files), here with the enums of `env.json`,
//! a file without modules: only the types of the subtype table, with their
//! sub, existing-or-sub and constant variants.

#[macro_use]
mod emitter;

expression_enums!("env.json");
