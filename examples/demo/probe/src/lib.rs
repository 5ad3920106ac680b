//! Two helpers that let the demo see which dispatch items the macro
//! generated, by what the compiler compiled rather than by redoing the
//! generator's choices.
//!
//! - `#[test]`, imported over the built-in attribute, keeps the generated
//!   tests as plain functions of the program (the built-in one drops them
//!   from every build but the test harness's).
//! - `probe_dispatch_items!`, the callback of the list macro, names every item
//!   the dispatch tests could hold for each host function: its module builder,
//!   its wrong-type test (plain, and with each of its argument types
//!   appended), and an invalid-handle test per argument. Each name gets a
//!   stand-in constant of the type `Absent`, which the invoking module has in
//!   scope, in a module `absent`, imported by a glob, so that a generated item
//!   of that name shadows it and a missing one leaves the stand-in. It then
//!   calls `dispatch_items!` with the names:
//!   `(builder "f" wasm_module_calling_f)`, `(wrong_type "f" "" ...)`,
//!   `(wrong_type "f" "U32Val" ...)`, `(invalid_handle "f" 0 ...)`.
//! - `probe_linear_memory_items!` does the same for the linear-memory tests:
//!   each function's module builder and a test of every kind of the three
//!   families, then calls `linear_memory_items!` with
//!   `(builder "f" "" wasm_module_calling_f)` and
//!   `(test "f" "_with_good_slices_ok" test_calling_f_with_good_slices_ok)`.

extern crate proc_macro;

use proc_macro::{Delimiter, TokenStream, TokenTree};
use std::collections::BTreeSet;

/// Leaves the function as it is.
#[proc_macro_attribute]
pub fn test(_attr: TokenStream, item: TokenStream) -> TokenStream {
    item
}

struct HostFunction {
    name: String,
    arg_types: Vec<String>,
}

/// The functions of the list macro's module fragments:
/// `mod m "x" { #[doc = ".."] { "_", min, max, fn name(a: T, ..) -> R } .. } ..`.
fn host_functions(list: TokenStream) -> Result<Vec<HostFunction>, String> {
    let mut out = Vec::new();
    for tree in list {
        let module = match tree {
            TokenTree::Group(g) if g.delimiter() == Delimiter::Brace => g,
            _ => continue,
        };
        for fragment in module.stream() {
            let fragment = match fragment {
                TokenTree::Group(g) if g.delimiter() == Delimiter::Brace => g,
                _ => continue,
            };
            let tokens: Vec<TokenTree> = fragment.stream().into_iter().collect();
            let at = tokens
                .iter()
                .position(|t| matches!(t, TokenTree::Ident(i) if i.to_string() == "fn"))
                .ok_or("a function fragment without `fn`")?;
            let (name, args) = match (tokens.get(at + 1), tokens.get(at + 2)) {
                (Some(TokenTree::Ident(name)), Some(TokenTree::Group(args))) => (name.to_string(), args.stream()),
                _ => return Err("expected `fn name(..)`".into()),
            };
            // `a: T, b: U`: every identifier after a `:` is a type.
            let mut arg_types = Vec::new();
            let mut after_colon = false;
            for t in args {
                match t {
                    TokenTree::Punct(p) if p.as_char() == ':' => after_colon = true,
                    TokenTree::Ident(i) if after_colon => {
                        arg_types.push(i.to_string());
                        after_colon = false;
                    }
                    _ => {}
                }
            }
            out.push(HostFunction { name, arg_types });
        }
    }
    Ok(out)
}

fn compile_error(message: &str) -> TokenStream {
    format!("compile_error!({:?});", message).parse().expect("a compile_error! invocation")
}

/// Gives each candidate of each host function (none for a raw name, which
/// cannot take a prefix; the generators refuse it too) a stand-in constant of
/// type `Absent`, the type in scope where the probe is invoked, and hands
/// `callback!` an entry per candidate: its description, then its name.
fn probe_items(
    probe: &str,
    callback: &str,
    list: TokenStream,
    candidates: impl Fn(&HostFunction) -> Vec<(String, String)>,
) -> TokenStream {
    let functions = match host_functions(list) {
        Ok(f) => f,
        Err(e) => return compile_error(&e),
    };
    let mut seen = BTreeSet::new();
    let mut stand_ins = String::new();
    let mut entries = String::new();
    for f in functions.iter().filter(|f| !f.name.starts_with("r#")) {
        for (description, name) in candidates(f) {
            // Names of two functions may meet; the first one keeps it.
            if seen.insert(name.clone()) {
                stand_ins += &format!("pub const {}: Absent = Absent;\n", name);
                entries += &format!("({} {})\n", description, name);
            }
        }
    }
    let out = format!(
        "#[allow(dead_code, non_upper_case_globals)] pub(crate) mod absent {{ use super::Absent; {} }}\n\
         #[allow(unused_imports)] use self::absent::*;\n\
         {}! {{ {} }}",
        stand_ins, callback, entries
    );
    out.parse().unwrap_or_else(|e| compile_error(&format!("{} made no tokens: {:?}", probe, e)))
}

/// Names every candidate item of the dispatch tests; see the crate docs.
#[proc_macro]
pub fn probe_dispatch_items(list: TokenStream) -> TokenStream {
    probe_items("probe_dispatch_items", "dispatch_items", list, |f| {
        let mut candidates = vec![
            (format!("builder {:?} \"\"", f.name), format!("wasm_module_calling_{}", f.name)),
            (format!("wrong_type {:?} \"\"", f.name), format!("dispatch_with_wrong_arg_type_{}", f.name)),
        ];
        let types: BTreeSet<&String> = f.arg_types.iter().filter(|t| !t.starts_with("r#")).collect();
        for t in types {
            candidates.push((
                format!("wrong_type {:?} {:?}", f.name, t),
                format!("dispatch_with_wrong_arg_type_{}_{}", f.name, t),
            ));
        }
        for i in 0..f.arg_types.len() {
            candidates.push((
                format!("invalid_handle {:?} {}", f.name, i),
                format!("invalid_object_handle_{}_arg_{}", f.name, i),
            ));
        }
        candidates
    })
}

/// The kinds of the linear-memory tests, by the suffix of their names:
/// key slices, value data, byte ranges.
const LINEAR_MEMORY_TEST_SUFFIXES: &[&str] = &[
    "_with_good_slices_ok",
    "_with_bad_key_ptr",
    "_with_bad_key_length",
    "_with_good_val_data_ok",
    "_with_invalid_vals",
    "_with_pos_out_of_range",
    "_with_length_too_long",
    "_with_good_inputs_ok",
    "_with_not_enough_bytes",
    "_with_bytes_pos_oob",
    "_with_bytes_length_oob",
];

/// Names every candidate item of the linear-memory tests; see the crate docs.
#[proc_macro]
pub fn probe_linear_memory_items(list: TokenStream) -> TokenStream {
    probe_items("probe_linear_memory_items", "linear_memory_items", list, |f| {
        let mut candidates = vec![(format!("builder {:?} \"\"", f.name), format!("wasm_module_calling_{}", f.name))];
        for suffix in LINEAR_MEMORY_TEST_SUFFIXES {
            candidates.push((format!("test {:?} {:?}", f.name, suffix), format!("test_calling_{}{}", f.name, suffix)));
        }
        candidates
    })
}
