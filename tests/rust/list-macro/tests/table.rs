//! The list that the macro expanded at compile time must be the file as read
//! now: every module and function, in file order, with every field.

use kem_list_macro_tests::{full_exports, per_function, FunctionEntry, ModuleEntry, MODULES};
use kem_mini_json::Json;

#[derive(Debug, PartialEq)]
struct Function {
    export: String,
    name: String,
    args: Vec<(String, String)>,
    ret: String,
    docs: Vec<String>,
    min_protocol: Option<u32>,
    max_protocol: Option<u32>,
}

#[derive(Debug, PartialEq)]
struct Module {
    name: String,
    export: String,
    functions: Vec<Function>,
}

/// A record's fields by key, or by position when it is written as an array.
fn fields<'a>(record: &'a Json, keys: &[&str]) -> Vec<Option<&'a Json>> {
    match record {
        Json::Object(_) => keys.iter().map(|k| record.get(k)).collect(),
        Json::Array(items) => (0..keys.len()).map(|i| items.get(i)).collect(),
        other => panic!("not a record: {:?}", other),
    }
}

fn text(v: Option<&Json>) -> String {
    v.and_then(Json::as_str).expect("a text field").to_string()
}

fn protocol(v: Option<&Json>) -> Option<u32> {
    match v {
        None | Some(Json::Null) => None,
        Some(n) => Some(u32::try_from(n.as_u64().expect("a protocol number")).expect("a u32 protocol number")),
    }
}

fn read_env_file() -> Vec<Module> {
    let path = concat!(env!("CARGO_MANIFEST_DIR"), "/env.json");
    let root = Json::parse(&std::fs::read_to_string(path).unwrap()).unwrap();
    let modules = fields(&root, &["modules"])[0].and_then(Json::as_array).unwrap();
    modules
        .iter()
        .map(|m| {
            let f = fields(m, &["name", "export", "functions"]);
            Module {
                name: text(f[0]),
                export: text(f[1]),
                functions: f[2].and_then(Json::as_array).unwrap().iter().map(read_function).collect(),
            }
        })
        .collect()
}

fn read_function(record: &Json) -> Function {
    let keys = ["export", "name", "args", "return", "docs", "min_supported_protocol", "max_supported_protocol"];
    let f = fields(record, &keys);
    let args = f[2]
        .and_then(Json::as_array)
        .unwrap()
        .iter()
        .map(|a| {
            let a = fields(a, &["name", "type"]);
            (text(a[0]), text(a[1]))
        })
        .collect();
    // Absent, null and empty docs all give no doc attribute.
    let docs = match f[4].and_then(Json::as_str) {
        Some(d) if !d.is_empty() => vec![d.to_string()],
        _ => vec![],
    };
    Function {
        export: text(f[0]),
        name: text(f[1]),
        args,
        ret: text(f[3]),
        docs,
        min_protocol: protocol(f[5]),
        max_protocol: protocol(f[6]),
    }
}

fn from_table(m: &ModuleEntry) -> Module {
    let function = |f: &FunctionEntry| Function {
        export: f.export.to_string(),
        name: f.name.to_string(),
        args: f.args.iter().map(|(n, t)| (n.to_string(), t.to_string())).collect(),
        ret: f.ret.to_string(),
        docs: f.docs.iter().map(|d| d.to_string()).collect(),
        min_protocol: f.min_protocol,
        max_protocol: f.max_protocol,
    };
    Module { name: m.name.to_string(), export: m.export.to_string(), functions: m.functions.iter().map(function).collect() }
}

#[test]
fn expanded_list_is_the_file() {
    let expected = read_env_file();
    let actual: Vec<Module> = MODULES.iter().map(from_table).collect();
    assert_eq!(
        actual.iter().map(|m| (&m.name, &m.export, m.functions.len())).collect::<Vec<_>>(),
        expected.iter().map(|m| (&m.name, &m.export, m.functions.len())).collect::<Vec<_>>(),
        "modules"
    );
    for (a, e) in actual.iter().zip(&expected) {
        for (af, ef) in a.functions.iter().zip(&e.functions) {
            assert_eq!(af, ef, "function {}.{}", e.name, ef.name);
        }
    }
}

#[test]
fn docs_keep_every_character() {
    let log = &MODULES[0].functions[0];
    assert_eq!(log.name, "log_from_linear_memory");
    let doc = log.docs[0];
    for piece in &["\"inside\"", "\\ and C:\\path\\n", "\n", "\t", "\r", "\0", "\u{1}", "Größe", "日本語", "🚀", "\u{2028}"] {
        assert!(doc.contains(piece), "{:?} lost from {:?}", piece, doc);
    }
    assert_eq!(MODULES[0].functions[4].docs, &["Written as an array record: `#[doc = \"]\"]` and {braces}."]);
}

#[test]
fn optional_fields_and_exports_at_the_edges() {
    let context = &MODULES[0].functions;
    assert_eq!((context[1].min_protocol, context[1].max_protocol), (Some(0), None));
    assert_eq!((context[2].min_protocol, context[2].max_protocol), (None, Some(u32::MAX)));
    assert!(context[2].docs.is_empty() && context[3].docs.is_empty());
    assert_eq!(context[5].args, &[("größe", "U32Val")]);

    assert!(MODULES[1].functions.is_empty());
    let sequence = &MODULES[2].functions;
    let exports: Vec<&str> = [0, 10, 11, 36, 37, 62, 63, 64, 125, 126].iter().map(|&i| sequence[i].export).collect();
    assert_eq!(exports, ["_", "9", "a", "z", "A", "Z", "__", "_0", "_Z", "0_"]);

    let raw = &MODULES[3].functions[0];
    assert_eq!((raw.name, raw.args), ("r#fn", &[("r#type", "Symbol")][..]));
}

#[test]
fn attributes_pass_through_and_exports_join() {
    assert_eq!(full_exports::context::obj_cmp(), "x.0");
    assert_eq!(full_exports::sequence::slot_126(), "s.0_");
    assert_eq!(full_exports::tail::r#fn(), "t._");
}

// The exported macro works from another crate, by its public name.
macro_rules! count_functions {
    { $( mod $m:ident $e:literal { $( $(#[$a:meta])* { $($f:tt)* } )* } )* } => {
        [$( (stringify!($m), 0 $( + { let _ = stringify!($($f)*); 1 } )* ) ),*]
    };
}

#[test]
fn exported_macro_is_usable_downstream() {
    let counts = kem_list_macro_tests::call_macro_with_all_host_functions! { count_functions };
    assert_eq!(counts, [("context", 6), ("empty", 0), ("sequence", 130), ("tail", 1)]);
}

#[test]
fn linear_callback_keeps_each_doc_with_its_function() {
    use per_function::{context, sequence, tail};
    // Docs first, after docs, none after docs, none after none, docs after
    // none, and the last of a module.
    let context_functions = [
        context::log_from_linear_memory(),
        context::obj_cmp(),
        context::get_ledger_version(),
        context::fail_with_error(),
        context::get_ledger_timestamp(),
        context::protocol_gated(),
    ];
    let table = |m: &ModuleEntry| m.functions.iter().map(|f| (f.export, f.docs)).collect::<Vec<_>>();
    assert_eq!(context_functions.to_vec(), table(&MODULES[0]));
    assert_eq!(vec![sequence::slot_0(), sequence::slot_129()], {
        let t = table(&MODULES[2]);
        vec![t[0], t[129]]
    });
    assert_eq!(vec![tail::r#fn()], table(&MODULES[3]));
}
