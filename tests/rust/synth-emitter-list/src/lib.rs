//! The expression enums of the list macro's interface file
//! (`tests/rust/list-macro/env.json`: raw identifiers, non-ASCII names, docs
//! with every kind of character), over the shared function emitter.

#[macro_use]
#[path = "../../synth-emitter/src/emitter.rs"]
mod emitter;

expression_enums!("../list-macro/env.json");
