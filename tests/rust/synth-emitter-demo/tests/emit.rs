//! The enums of the demo's interface file, drawn from fixed bytes and from a
//! seeded byte source, and the code they emit.

use arbitrary::{Arbitrary, Error, Unstructured};
use kavrin_env_common::{Bool, U32Val, Val, Void};
use kem_synth_emitter_demo::{
    emit_function, Emit, ExprVal, Expri64, FunctionBody, Instr, Local, SplitMix64, HOST_FUNCTIONS,
};

fn word<T: Into<Val>>(v: T) -> i64 {
    v.into().get_payload() as i64
}

// Variant numbers in the demo's file, by hand:
// Expri64: obj_cmp 0, obj_to_i64 1, obj_to_i128_hi64 2, obj_to_i256_hi_hi 3, existing_or_sub_expr 4, i64_const 5.
// ExprVal: its 30 host functions 0..=29 (dummy0 28), sub_Bool 30, sub_Void 31, sub_I32Val 32,
// sub_U32Val 33, ..., existing_or_sub_expr 49.
// ExprBool: 5 host functions, existing_or_sub_expr 5, Bool_const 6.
// ExprU32Val: 13 host functions, existing_or_sub_expr 13, U32Val_const 14.
// ExprVoid: 22 host functions, existing_or_sub_expr 22, Void_const 23.
const OBJ_CMP: u8 = 0;
const I64_CONST: u8 = 5;
const DUMMY0: u8 = 28;
const SUB_BOOL: u8 = 30;
const SUB_VOID: u8 = 31;
const SUB_U32VAL: u8 = 33;
const VAL_EXISTING_OR_SUB: u8 = 49;
const BOOL_CONST: u8 = 6;
const U32VAL_CONST: u8 = 14;
const VOID_CONST: u8 = 23;

fn draw_i64(bytes: &[u8]) -> Expri64 {
    let mut u = Unstructured::new(bytes);
    let expr = Expri64::arbitrary(&mut u).unwrap();
    assert!(u.is_empty(), "{} bytes left", u.len());
    expr
}

#[test]
fn a_host_call_pushes_its_arguments_calls_and_stores_the_result() {
    let expr = draw_i64(&[OBJ_CMP, SUB_U32VAL, U32VAL_CONST, 7, 0, 0, 0, SUB_BOOL, BOOL_CONST, 1]);
    assert_eq!(format!("{:?}", expr), "obj_cmp(sub_U32Val(U32Val_const(7)), sub_Bool(Bool_const(true)))");
    assert_eq!(expr.num_locals(), 1);
    let body = emit_function(&expr);
    assert_eq!(
        body.code,
        vec![
            Instr::I64Const(word(U32Val::from(7))),
            Instr::I64Const(word(Bool::from(true))),
            Instr::Call(0),
            Instr::LocalSet(Local(0)),
            Instr::LocalGet(Local(0)),
        ]
    );
    assert_eq!(body.locals, ["i64"]);
    let obj_cmp = body.imports[0];
    assert_eq!(body.imports.len(), 1);
    assert_eq!(
        (obj_cmp.module, obj_cmp.module_export, obj_cmp.export, obj_cmp.name, obj_cmp.args, obj_cmp.returns),
        ("context", "x", "0", "obj_cmp", &["Val", "Val"][..], "i64")
    );
    assert_eq!(body.validate(), Ok(()));
}

#[test]
fn an_existing_local_is_reused_or_the_expression_emitted_by_index() {
    // obj_cmp(dummy0(), existing_or_sub_expr(index, sub_Void(Void_const))): one Val
    // local exists when the second argument is emitted, so index % 2 decides.
    let reused = |index: u8| {
        let expr = draw_i64(&[OBJ_CMP, DUMMY0, VAL_EXISTING_OR_SUB, index, SUB_VOID, VOID_CONST]);
        assert_eq!(expr.num_locals(), 2);
        emit_function(&expr)
    };
    let head = [Instr::Call(0), Instr::LocalSet(Local(0))];
    let tail = [Instr::Call(1), Instr::LocalSet(Local(1)), Instr::LocalGet(Local(1))];
    for index in [0u8, 2, 254] {
        let body = reused(index);
        let mut expected = head.to_vec();
        expected.extend([Instr::LocalGet(Local(0)), Instr::LocalGet(Local(0))]);
        expected.extend(tail);
        assert_eq!(body.code, expected, "index {}", index);
        assert_eq!(body.locals, ["Val", "i64"]);
        assert_eq!(body.imports.iter().map(|f| f.name).collect::<Vec<_>>(), ["dummy0", "obj_cmp"]);
        assert_eq!(body.validate(), Ok(()));
    }
    for index in [1u8, 3, 255] {
        let body = reused(index);
        let mut expected = head.to_vec();
        expected.extend([Instr::LocalGet(Local(0)), Instr::I64Const(word(Void))]);
        expected.extend(tail);
        assert_eq!(body.code, expected, "index {}", index);
    }
}

#[test]
fn a_constant_of_a_plain_integer_is_its_own_word() {
    let expr = draw_i64(&[I64_CONST, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]);
    assert_eq!(format!("{:?}", expr), "i64_const(-2)");
    assert_eq!((expr.num_locals(), emit_function(&expr).code), (0, vec![Instr::I64Const(-2)]));
}

#[test]
fn every_host_function_of_the_file_is_an_emitter_method() {
    assert_eq!(HOST_FUNCTIONS.len(), 182);
    assert_eq!((HOST_FUNCTIONS[0].module, HOST_FUNCTIONS[0].name), ("context", "log_from_linear_memory"));
    assert_eq!(HOST_FUNCTIONS[0].args, ["U32Val", "U32Val", "U32Val", "U32Val"]);
}

/// `n` bytes, one from each number of the source.
fn fill(source: &mut SplitMix64, n: usize) -> Vec<u8> {
    (0..n).map(|_| source.next_u64() as u8).collect()
}

/// What a wasm validator would refuse, or what the enums' declarations would get wrong.
fn check(expr: &ExprVal, body: &FunctionBody) -> Result<(), String> {
    body.validate()?;
    if body.locals.len() > expr.num_locals() as usize {
        return Err(format!("{} locals, {} declared", body.locals.len(), expr.num_locals()));
    }
    for pair in body.code.windows(2) {
        match (pair[0], pair[1]) {
            // Each call's result goes to a local of the function's result type.
            (Instr::Call(f), Instr::LocalSet(Local(n))) => {
                let f = &body.imports[f as usize];
                if body.locals[n as usize] != f.returns {
                    return Err(format!("{} returns {}, stored as {}", f.name, f.returns, body.locals[n as usize]));
                }
            }
            (Instr::Call(f), next) => return Err(format!("call of {} followed by {:?}", body.imports[f as usize].name, next)),
            _ => {}
        }
    }
    for f in &body.imports {
        if !HOST_FUNCTIONS.contains(f) {
            return Err(format!("{} is no host function of the file", f.name));
        }
    }
    Ok(())
}

#[test]
fn drawn_expressions_emit_valid_code_and_every_draw_ends() {
    let mut source = SplitMix64(0x6b61_7672_696e);
    let (mut ok, mut short, mut deep, mut calls) = (0, 0, 0, 0);
    for n in 0..3000 {
        let bytes = fill(&mut source, 8 + n % 400);
        let mut u = Unstructured::new(&bytes);
        match ExprVal::arbitrary(&mut u) {
            Ok(expr) => {
                let body = emit_function(&expr);
                if let Err(e) = check(&expr, &body) {
                    panic!("draw {}: {}\n{:?}\n{}", n, e, expr, body);
                }
                ok += 1;
                calls += body.code.iter().filter(|i| matches!(i, Instr::Call(_))).count();
            }
            Err(Error::NotEnoughData) => short += 1,
            Err(Error::TooDeep) => deep += 1,
            Err(e) => panic!("draw {}: {}", n, e),
        }
        assert_eq!(u.depth(), 0);
    }
    assert_eq!(ok + short + deep, 3000);
    assert!(ok > 300 && calls > ok, "{} succeeded with {} calls", ok, calls);
}
