//! The function emitter of the expression enums (`emitter.rs`, shared by the
//! crates of the other interface files), here with the enums of `env.json`,
//! a file without modules: only the types of the subtype table, with their
//! sub, existing-or-sub and constant variants.

#[macro_use]
mod emitter;

pub use emitter::{emit_function, Emit, FuncEmitter, FunctionBody, HostFn, Instr, Local, Operand};

kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");
call_macro_with_all_host_functions! { host_function_methods }

/// The expression enums. Their variants are named as the functions they stand
/// for, and an existing-or-sub arm of `num_locals` does not use its index.
#[allow(non_camel_case_types, unused_imports, unused_variables)]
mod expr {
    kavrin_env_macros::generate_synth_wasm_expr_type!("env.json");
}

pub use expr::*;
