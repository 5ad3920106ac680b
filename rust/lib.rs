//! Procedural macros that generate the host-function list, the wasm
//! expression synthesizer and the dispatch and linear-memory tests of the
//! Kavrin host environment from its interface description file (`env.json`).
//!
//! | Macro | Emits | Invoke it |
//! |---|---|---|
//! | [`generate_env_meta_consts!`] | `INTERFACE_VERSION` and its XDR meta entry `XDR` | where the constants belong |
//! | [`generate_call_macro_with_all_host_functions!`] | `call_macro_with_all_host_functions!`, the list of every host function for a callback macro | once per crate |
//! | [`generate_synth_wasm_expr_type!`] | an expression enum per value type, with its `crate::Emit` | in the emitter package |
//! | [`generate_synth_dispatch_host_fn_tests!`] | module builders and wrong-type and invalid-handle tests | in a test module with the host's test support |
//! | [`generate_linear_memory_host_fn_tests!`] | module builders with preloaded memory and the linear-memory tests | in a test module of its own |
//!
//! The four macros that read the interface file take its path as their only
//! input, a string literal, relative to the invoking package's directory
//! (`CARGO_MANIFEST_DIR`) unless absolute. A fault in the file is a compile
//! error at that literal; a name in the file that is no Rust identifier
//! makes the expansion fail. `kavrin-env-macros check env.json` (package
//! `kavrin-env-macros-cli`) reports every problem of a file at once; the
//! repository's `docs/interface-file.md` is the reference of the format.
//!
//! The generators live in the C++ core; this crate only carries tokens across
//! the C ABI of `src/ffi.h` and back.

extern crate proc_macro;

mod adapter;

use adapter::{expand, Macro};
use proc_macro::TokenStream;

/// Emits the interface version of the host environment and the same version
/// as an XDR environment meta entry.
///
/// ```ignore
/// kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0,);
///
/// assert_eq!(INTERFACE_VERSION, 21 << 32); // protocol above, pre-release below
/// assert_eq!(XDR, [0, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0]); // kind 0, then the version, big-endian
/// ```
///
/// The input is exactly `ledger_protocol_version: P, pre_release_version: R,`,
/// the last comma included. P must be 21, the protocol this version of the
/// crate implements, and R at most `u32::MAX`; other values make the
/// expansion fail.
#[proc_macro]
pub fn generate_env_meta_consts(input: TokenStream) -> TokenStream {
    expand(Macro::EnvMetaConsts, input)
}

/// Emits `call_macro_with_all_host_functions!`, which hands every module and
/// host function of the interface file to a callback macro.
///
/// ```ignore
/// kavrin_env_macros::generate_call_macro_with_all_host_functions!("env.json");
///
/// macro_rules! module_names {
///     { $( mod $module:ident $export:literal { $($functions:tt)* } )* } => {
///         pub const MODULES: &[(&str, &str)] = &[$( (stringify!($module), $export) ),*];
///     };
/// }
/// call_macro_with_all_host_functions! { module_names }
/// ```
///
/// The callback receives, in file order, one
/// `mod <name> "<export>" { ... }` per module holding one entry per function:
/// an optional `#[doc = "<the whole docs text>"]`, then
/// `{ "<export>", <min>, <max>, fn <name>(<arg>: <type>, ...) -> <return> }`
/// with the protocol bounds as `u32` literals (`20u32`) or left empty.
/// Before expanding, the macro checks that every function carries the export
/// name of its position (`_`, `0`-`9`, `a`-`z`, `A`-`Z`, then two characters,
/// at most 4032 per module) and that no `<module export>.<export>` is used
/// twice; a fault is a compile error at the path literal. Invoke it once per
/// crate, at module level, and call the generated macro by its plain name
/// after the invocation.
#[proc_macro]
pub fn generate_call_macro_with_all_host_functions(input: TokenStream) -> TokenStream {
    expand(Macro::CallMacroWithAllHostFunctions, input)
}

/// Emits one expression enum per value type of the interface file, with its
/// `crate::Emit` implementation, for synthesizing random wasm function bodies.
///
/// ```ignore
/// // In the emitter package, whose `Emit`, `FuncEmitter` and `Operand` the code names:
/// kavrin_env_macros::generate_synth_wasm_expr_type!("env.json");
///
/// let expr = ExprU32Val::arbitrary(&mut unstructured)?; // one enum per type: `Expr` and its name
/// let result = expr.emit(&mut func_emitter);
/// ```
///
/// Each enum has a variant per host function that returns the type, per
/// subtype, for reusing or making a local, and for a constant where the type
/// has one; the code also names the packages `kavrin_env_common` and
/// `arbitrary`.
#[proc_macro]
pub fn generate_synth_wasm_expr_type(input: TokenStream) -> TokenStream {
    expand(Macro::SynthWasmExprType, input)
}

/// Emits a module builder per host function and the wrong-type and
/// invalid-handle dispatch tests.
///
/// ```ignore
/// #[cfg(test)]
/// mod dispatch {
///     use crate::testutils::*; // ModEmitter, Host, HostError, observe_host!, ...
///     kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("env.json");
/// }
/// ```
///
/// For every host function a `fn wasm_module_calling_<name>() -> Vec<u8>`;
/// for every value type that an argument has, a `#[test]` that calls a
/// function taking it with values of every other kind, and for every object
/// argument one that passes an invalid handle, each expecting the host to
/// refuse the call. Functions outside the
/// current protocol (21) get no tests. The tests name the host's test support
/// without paths, so it must be in scope.
#[proc_macro]
pub fn generate_synth_dispatch_host_fn_tests(input: TokenStream) -> TokenStream {
    expand(Macro::SynthDispatchHostFnTests, input)
}

/// Emits module builders with preloaded linear memory and the tests of the
/// host functions that read or write it.
///
/// ```ignore
/// #[cfg(test)]
/// mod linear_memory {
///     use crate::testutils::*;
///     kavrin_env_macros::generate_linear_memory_host_fn_tests!("env.json");
/// }
/// ```
///
/// A `fn wasm_module_calling_<name>()` for every host function whose name
/// contains `_linear_memory`, then tests of malformed key slices, malformed
/// value data and bytes, string and symbol copies. Its module builders have
/// the names of [`generate_synth_dispatch_host_fn_tests!`]'s, so the two go
/// into different modules.
#[proc_macro]
pub fn generate_linear_memory_host_fn_tests(input: TokenStream) -> TokenStream {
    expand(Macro::LinearMemoryHostFnTests, input)
}
