//! The crossing into the C++ core: the input flattened into the records of
//! `src/ffi.h`, the core's answer turned back into tokens. Kept apart from the
//! entry points so that the benchmark of the expansion runs this same code.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::os::raw::c_char;
use std::str::FromStr;

/// The macro numbers of the C ABI: the order of the exported macros.
#[derive(Clone, Copy)]
pub enum Macro {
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

pub fn expand(which: Macro, input: TokenStream) -> TokenStream {
    call_core(which, input).into_tokens()
}

/// What the core answered, with the input whose spans its errors name.
pub struct Expansion {
    input: FlatInput,
    answer: Answer,
}

/// Runs the core over the macro input.
pub fn call_core(which: Macro, input: TokenStream) -> Expansion {
    let input = FlatInput::new(input);
    // The core never returns NULL and never throws; the records and their
    // texts outlive the call.
    let answer = Answer(unsafe { ffi::kem_expand(which as u32, input.records.as_ptr(), input.records.len()) });
    Expansion { input, answer }
}

/// One piece of the answer as the core returned it.
pub enum Segment<'a> {
    Code(&'a str),
    CompileError(&'a str, Span),
}

impl Expansion {
    /// The pieces in order; panics with the message of an aborted invocation.
    pub fn segments(&self) -> Vec<Segment<'_>> {
        let mut message: *const c_char = std::ptr::null();
        let mut message_len: usize = 0;
        if unsafe { ffi::kem_expansion_aborted(self.answer.0, &mut message, &mut message_len) } != 0 {
            let message = String::from_utf8_lossy(unsafe { bytes(message, message_len) }).into_owned();
            panic!("{}", message);
        }
        let count = unsafe { ffi::kem_expansion_segment_count(self.answer.0) };
        let mut out = Vec::with_capacity(count);
        for i in 0..count {
            let segment = unsafe { ffi::kem_expansion_segment(self.answer.0, i) };
            // The texts live as long as the answer, which `self` holds.
            let text = unsafe { bytes(segment.text, segment.text_len) };
            let text = match std::str::from_utf8(text) {
                Ok(text) => text,
                Err(e) => panic!("kavrin-env-macros produced text that is not UTF-8 ({}); this is a bug of kavrin-env-macros", e),
            };
            out.push(match segment.kind {
                ffi::CODE => Segment::Code(text),
                ffi::COMPILE_ERROR => Segment::CompileError(text, self.input.span(segment.span)),
                other => panic!("kavrin-env-macros returned a segment of unknown kind {}; this is a bug of kavrin-env-macros", other),
            });
        }
        out
    }

    /// The tokens that the macro returns: code lexed by rustc, errors as
    /// `compile_error!` at their spans.
    pub fn into_tokens(self) -> TokenStream {
        let mut output = TokenStream::new();
        for segment in self.segments() {
            match segment {
                Segment::Code(text) => output.extend(code_tokens(text)),
                Segment::CompileError(message, span) => output.extend(compile_error(message, span)),
            }
        }
        output
    }
}

/// Generated code as tokens, every one at the call site.
pub fn code_tokens(text: &str) -> TokenStream {
    match TokenStream::from_str(text) {
        Ok(code) => code,
        Err(e) => panic!(
            "kavrin-env-macros produced code that does not lex as Rust ({:?}); this is a bug of kavrin-env-macros. The code:\n{}",
            e, text
        ),
    }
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
