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

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::os::raw::c_char;
use std::str::FromStr;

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

/// The macro numbers of the C ABI: the order of the macros above.
#[derive(Clone, Copy)]
enum Macro {
    EnvMetaConsts = 0,
    CallMacroWithAllHostFunctions = 1,
    SynthWasmExprType = 2,
    SynthDispatchHostFnTests = 3,
    LinearMemoryHostFnTests = 4,
}

mod ffi {
    use std::os::raw::{c_char, c_int};

    pub const IDENT: u8 = 0;
    pub const PUNCT: u8 = 1;
    pub const LITERAL: u8 = 2;
    pub const GROUP: u8 = 3;

    pub const ALONE: u8 = 0;
    pub const JOINT: u8 = 1;

    pub const PARENTHESIS: u8 = 0;
    pub const BRACE: u8 = 1;
    pub const BRACKET: u8 = 2;
    pub const NONE: u8 = 3;

    pub const CODE: u8 = 0;
    pub const COMPILE_ERROR: u8 = 1;
    pub const CALL_SITE: u32 = u32::MAX;

    #[repr(C)]
    pub struct Token {
        pub text: *const c_char,
        pub text_len: usize,
        pub len: u32,
        pub kind: u8,
        pub spacing: u8,
        pub delimiter: u8,
    }

    #[repr(C)]
    #[derive(Clone, Copy)]
    pub struct Segment {
        pub text: *const c_char,
        pub text_len: usize,
        pub span: u32,
        pub kind: u8,
    }

    #[repr(C)]
    pub struct Expansion {
        _opaque: [u8; 0],
    }

    extern "C" {
        pub fn kem_expand(macro_number: u32, tokens: *const Token, count: usize) -> *mut Expansion;
        pub fn kem_expansion_aborted(e: *const Expansion, message: *mut *const c_char, message_len: *mut usize) -> c_int;
        pub fn kem_expansion_segment_count(e: *const Expansion) -> usize;
        pub fn kem_expansion_segment(e: *const Expansion, i: usize) -> Segment;
        pub fn kem_expansion_free(e: *mut Expansion);
    }
}

/// The input flattened for the core: records in pre-order, the texts they
/// point into, and the span of each record by its index.
struct FlatInput {
    records: Vec<ffi::Token>,
    // Owns the bytes that `records` point at; a String's heap buffer does not
    // move when the String itself does.
    texts: Vec<String>,
    spans: Vec<Span>,
}

impl FlatInput {
    fn new(input: TokenStream) -> FlatInput {
        let mut flat = FlatInput { records: Vec::new(), texts: Vec::new(), spans: Vec::new() };
        // An explicit stack instead of recursion: (group record index, rest of its contents).
        let mut stack: Vec<(Option<usize>, proc_macro::token_stream::IntoIter)> = vec![(None, input.into_iter())];
        while let Some(top) = stack.last_mut() {
            match top.1.next() {
                Some(TokenTree::Group(group)) => {
                    let index = flat.push(None, ffi::GROUP, ffi::ALONE, delimiter_code(group.delimiter()), group.span());
                    stack.push((Some(index), group.stream().into_iter()));
                }
                Some(TokenTree::Ident(ident)) => {
                    // to_string keeps the `r#` of a raw identifier.
                    flat.push(Some(ident.to_string()), ffi::IDENT, ffi::ALONE, ffi::NONE, ident.span());
                }
                Some(TokenTree::Punct(punct)) => {
                    let spacing = match punct.spacing() {
                        Spacing::Joint => ffi::JOINT,
                        Spacing::Alone => ffi::ALONE,
                    };
                    flat.push(Some(punct.as_char().to_string()), ffi::PUNCT, spacing, ffi::NONE, punct.span());
                }
                Some(TokenTree::Literal(literal)) => {
                    flat.push(Some(literal.to_string()), ffi::LITERAL, ffi::ALONE, ffi::NONE, literal.span());
                }
                None => {
                    if let (Some(index), _) = stack.pop().expect("the stack is not empty here") {
                        let contents = flat.records.len() - index - 1;
                        flat.records[index].len = u32::try_from(contents).unwrap_or_else(|_| too_large());
                    }
                }
            }
        }
        flat
    }

    fn push(&mut self, text: Option<String>, kind: u8, spacing: u8, delimiter: u8, span: Span) -> usize {
        let index = self.records.len();
        // Span indices are u32 and u32::MAX stands for the call site.
        if index >= ffi::CALL_SITE as usize {
            too_large();
        }
        let (ptr, len) = match text {
            Some(text) => {
                let pointer = (text.as_ptr() as *const c_char, text.len());
                self.texts.push(text);
                pointer
            }
            None => (std::ptr::null(), 0),
        };
        self.records.push(ffi::Token { text: ptr, text_len: len, len: 0, kind, spacing, delimiter });
        self.spans.push(span);
        index
    }

    fn span(&self, index: u32) -> Span {
        if index == ffi::CALL_SITE {
            return Span::call_site();
        }
        // An index past the input would be a fault of the core; the message
        // is still worth showing, so it goes to the call site.
        self.spans.get(index as usize).copied().unwrap_or_else(Span::call_site)
    }
}

fn too_large() -> ! {
    panic!("macro input too large: more than {} tokens", u32::MAX - 1)
}

fn delimiter_code(delimiter: Delimiter) -> u8 {
    match delimiter {
        Delimiter::Parenthesis => ffi::PARENTHESIS,
        Delimiter::Brace => ffi::BRACE,
        Delimiter::Bracket => ffi::BRACKET,
        Delimiter::None => ffi::NONE,
    }
}

/// Frees the core's answer however the conversion ends, panics included.
struct Answer(*mut ffi::Expansion);

impl Drop for Answer {
    fn drop(&mut self) {
        unsafe { ffi::kem_expansion_free(self.0) }
    }
}

/// # Safety
/// `ptr` must point at `len` readable bytes, or `len` must be 0.
unsafe fn bytes<'a>(ptr: *const c_char, len: usize) -> &'a [u8] {
    if len == 0 || ptr.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(ptr as *const u8, len)
    }
}

fn expand(which: Macro, input: TokenStream) -> TokenStream {
    let input = FlatInput::new(input);
    // The core never returns NULL and never throws; the records and their
    // texts outlive the call.
    let answer = Answer(unsafe { ffi::kem_expand(which as u32, input.records.as_ptr(), input.records.len()) });

    let mut message: *const c_char = std::ptr::null();
    let mut message_len: usize = 0;
    if unsafe { ffi::kem_expansion_aborted(answer.0, &mut message, &mut message_len) } != 0 {
        let message = String::from_utf8_lossy(unsafe { bytes(message, message_len) }).into_owned();
        drop(answer);
        panic!("{}", message);
    }

    let mut output = TokenStream::new();
    let count = unsafe { ffi::kem_expansion_segment_count(answer.0) };
    for i in 0..count {
        let segment = unsafe { ffi::kem_expansion_segment(answer.0, i) };
        let text = unsafe { bytes(segment.text, segment.text_len) };
        let text = match std::str::from_utf8(text) {
            Ok(text) => text,
            Err(e) => panic!("kavrin-env-macros produced text that is not UTF-8 ({}); this is a bug of kavrin-env-macros", e),
        };
        match segment.kind {
            ffi::CODE => match TokenStream::from_str(text) {
                Ok(code) => output.extend(code),
                Err(e) => panic!(
                    "kavrin-env-macros produced code that does not lex as Rust ({:?}); this is a bug of kavrin-env-macros. The code:\n{}",
                    e, text
                ),
            },
            ffi::COMPILE_ERROR => output.extend(compile_error(text, input.span(segment.span))),
            other => panic!("kavrin-env-macros returned a segment of unknown kind {}; this is a bug of kavrin-env-macros", other),
        }
    }
    output
}

/// `::core::compile_error!{"message"}` with every token at `span`, so that
/// rustc reports the message there.
fn compile_error(message: &str, span: Span) -> TokenStream {
    fn punct(c: char, spacing: Spacing, span: Span) -> TokenTree {
        let mut p = Punct::new(c, spacing);
        p.set_span(span);
        TokenTree::Punct(p)
    }
    let mut literal = Literal::string(message);
    literal.set_span(span);
    let mut body = Group::new(Delimiter::Brace, TokenStream::from(TokenTree::Literal(literal)));
    body.set_span(span);
    vec![
        punct(':', Spacing::Joint, span),
        punct(':', Spacing::Alone, span),
        TokenTree::Ident(Ident::new("core", span)),
        punct(':', Spacing::Joint, span),
        punct(':', Spacing::Alone, span),
        TokenTree::Ident(Ident::new("compile_error", span)),
        punct('!', Spacing::Alone, span),
        TokenTree::Group(body),
    ]
    .into_iter()
    .collect()
}
