//! The expression enums of the demo host package's interface file
//! (`examples/demo/env.json`), over the shared function emitter.

#[macro_use]
#[path = "../../synth-emitter/src/emitter.rs"]
mod emitter;

expression_enums!("../../../examples/demo/env.json");
