//! The enums of a file with raw and non-ASCII names: drawn, emitted, and
//! calling the emitter methods that the list macro made for those names.

use arbitrary::{Arbitrary, Unstructured};
use kavrin_env_common::{Symbol, U32Val, Val};
use kem_synth_emitter_list::{emit_function, Emit, ExprBool, ExprVoid, Instr, Local, HOST_FUNCTIONS};

fn word<T: Into<Val>>(v: T) -> i64 {
    v.into().get_payload() as i64
}

// ExprBool: r#fn 0, existing_or_sub_expr 1, Bool_const 2.
// ExprSymbol: sub_SymbolObject 0, existing_or_sub_expr 1, Symbol_const 2.
// ExprVoid: log_from_linear_memory 0, fail_with_error 1, protocol_gated 2, existing_or_sub_expr 3, Void_const 4.
// ExprU32Val: get_ledger_version 0, existing_or_sub_expr 1, U32Val_const 2.

#[test]
fn a_raw_host_function_name_is_a_variant_and_an_emitter_method() {
    let mut u = Unstructured::new(&[0, 2, 2, 11, 12]);
    let expr = ExprBool::arbitrary(&mut u).unwrap();
    assert!(u.is_empty());
    // Debug names a variant without its `r#`; stringify! keeps it.
    assert_eq!(format!("{:?}", expr), "fn(Symbol_const(Symbol(\"AB\")))");
    let body = emit_function(&expr);
    assert_eq!(
        body.code,
        vec![
            Instr::I64Const(word(Symbol::try_from_str("AB").unwrap())),
            Instr::Call(0),
            Instr::LocalSet(Local(0)),
            Instr::LocalGet(Local(0))
        ]
    );
    let f = body.imports[0];
    assert_eq!((f.module, f.module_export, f.export, f.name, f.args, f.returns), ("tail", "t", "_", "r#fn", &["Symbol"][..], "Bool"));
    assert_eq!(body.locals, ["Bool"]);
}

#[test]
fn a_non_ascii_argument_name_binds_like_any_other() {
    // protocol_gated(größe: get_ledger_version())
    let mut u = Unstructured::new(&[2, 0]);
    let expr = ExprVoid::arbitrary(&mut u).unwrap();
    assert_eq!(format!("{:?}", expr), "protocol_gated(get_ledger_version)");
    assert_eq!(expr.num_locals(), 2);
    let body = emit_function(&expr);
    assert_eq!(
        body.code,
        vec![
            Instr::Call(0),
            Instr::LocalSet(Local(0)),
            Instr::LocalGet(Local(0)),
            Instr::Call(1),
            Instr::LocalSet(Local(1)),
            Instr::LocalGet(Local(1))
        ]
    );
    assert_eq!(body.imports.iter().map(|f| f.name).collect::<Vec<_>>(), ["get_ledger_version", "protocol_gated"]);
    assert_eq!(body.locals, ["U32Val", "Void"]);
    // Four U32Val constants for the four arguments of the first function.
    let mut bytes = vec![0u8];
    for n in 1..=4u32 {
        bytes.push(2);
        bytes.extend(n.to_le_bytes());
    }
    let log = ExprVoid::arbitrary(&mut Unstructured::new(&bytes)).unwrap();
    let pushed: Vec<Instr> = (1..=4).map(|n| Instr::I64Const(word(U32Val::from(n)))).collect();
    assert_eq!(emit_function(&log).code[..4], pushed[..]);
}

#[test]
fn the_file_s_functions_are_all_there_in_order() {
    let names: Vec<&str> = HOST_FUNCTIONS.iter().map(|f| f.name).collect();
    assert_eq!(names.len(), 137);
    assert_eq!(names[..3], ["log_from_linear_memory", "obj_cmp", "get_ledger_version"]);
    assert_eq!(names[names.len() - 1], "r#fn");
    assert_eq!(HOST_FUNCTIONS[5].args, ["U32Val"]);
}
