//! The expression enums of the list macro's interface file
//! (`tests/rust/list-macro/env.json`: raw identifiers, non-ASCII names, docs
//! with every kind of character), over the shared function emitter.

#[macro_use]
#[path = "../../synth-emitter/src/emitter.rs"]
mod emitter;

pub use emitter::{emit_function, Emit, FuncEmitter, FunctionBody, HostFn, Instr, Local, Operand};

kavrin_env_macros::generate_call_macro_with_all_host_functions!("../list-macro/env.json");
call_macro_with_all_host_functions! { host_function_methods }

/// The expression enums. Their variants are named as the functions they stand
/// for, and an existing-or-sub arm of `num_locals` does not use its index.
#[allow(non_camel_case_types, unused_imports, unused_variables)]
mod expr {
    kavrin_env_macros::generate_synth_wasm_expr_type!("../list-macro/env.json");
}

pub use expr::*;
