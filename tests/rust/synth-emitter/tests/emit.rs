//! The enums of a file without modules, drawn from fixed bytes and emitted:
//! constants only, reached through sub and existing-or-sub variants; and the
//! function emitter's own bookkeeping.

use arbitrary::{Arbitrary, Error, Unstructured};
use kavrin_env_common::{Bool, Symbol, U32Val, Val, Void};
use kem_synth_emitter::{
    emit_function, Emit, ExprBool, ExprSymbol, ExprU64Object, ExprVal, FuncEmitter, FunctionBody, HostFn, Instr, Local,
    Operand,
};

fn word<T: Into<Val>>(v: T) -> i64 {
    v.into().get_payload() as i64
}

// ExprVal: sub_Bool 0, sub_Void 1, sub_I32Val 2, sub_U32Val 3, sub_Error 4, sub_Symbol 5, ...,
// sub_AddressObject 18, existing_or_sub_expr 19. ExprBool: existing_or_sub_expr 0, Bool_const 1.
// ExprSymbol: sub_SymbolObject 0, existing_or_sub_expr 1, Symbol_const 2.

#[test]
fn constants_reached_through_sub_variants_are_their_words() {
    let cases: Vec<(&[u8], &str, i64)> = vec![
        (&[0, 1, 1], "sub_Bool(Bool_const(true))", word(Bool::from(true))),
        (&[0, 1, 0], "sub_Bool(Bool_const(false))", word(Bool::from(false))),
        (&[1, 1], "sub_Void(Void_const(Void))", word(Void)),
        (&[3, 1, 7, 0, 0, 0], "sub_U32Val(U32Val_const(7))", word(U32Val::from(7))),
        (
            &[5, 2, 3, 11, 0, 62],
            "sub_Symbol(Symbol_const(Symbol(\"A_z\")))",
            word(Symbol::try_from_str("A_z").unwrap()),
        ),
        // No local exists yet, so the existing-or-sub variant emits its expression.
        (&[19, 0, 0, 1, 1], "existing_or_sub_expr(0, sub_Bool(Bool_const(true)))", word(Bool::from(true))),
        (&[0, 0, 200, 1, 0], "sub_Bool(existing_or_sub_expr(200, Bool_const(false)))", word(Bool::from(false))),
    ];
    for (bytes, shape, constant) in cases {
        let mut u = Unstructured::new(bytes);
        let expr = ExprVal::arbitrary(&mut u).unwrap();
        assert!(u.is_empty(), "{:?} left bytes", bytes);
        assert_eq!(format!("{:?}", expr), shape);
        assert_eq!(expr.num_locals(), 0);
        let mut fe = FuncEmitter::new();
        assert_eq!(expr.emit(&mut fe), Operand::Const(constant), "{}", shape);
        assert!(fe.code().is_empty() && fe.imports().is_empty() && fe.local_types().is_empty());
        assert_eq!(emit_function(&expr).code, vec![Instr::I64Const(constant)]);
    }
}

#[test]
fn a_draw_that_runs_out_of_bytes_fails() {
    for bytes in [&[][..], &[0], &[0, 1], &[3, 1, 7, 0, 0], &[5, 2, 3, 11, 0]] {
        assert_eq!(ExprVal::arbitrary(&mut Unstructured::new(bytes)).err(), Some(Error::NotEnoughData), "{:?}", bytes);
    }
}

#[test]
fn every_draw_ends_even_where_no_variant_ends_the_expression() {
    // An object type without host functions has only its existing-or-sub
    // variant: no value of it is finite, so every draw fails.
    let zeros = [0u8; 4096];
    let mut u = Unstructured::new(&zeros);
    assert_eq!(ExprU64Object::arbitrary(&mut u).err(), Some(Error::TooDeep));
    assert_eq!(u.deepest(), Unstructured::DEFAULT_DEPTH_LIMIT);
    assert_eq!(ExprU64Object::arbitrary(&mut Unstructured::new(&zeros[..10])).err(), Some(Error::NotEnoughData));
    // Past the bound a type with a constant takes it: every byte asks for
    // existing-or-sub, yet the Bool ends at depth 3 with a constant.
    let zeros = [0u8; 8];
    let mut u = Unstructured::new(&zeros).with_depth(2, 10);
    let b = ExprBool::arbitrary(&mut u).unwrap();
    assert_eq!(format!("{:?}", b), "existing_or_sub_expr(0, existing_or_sub_expr(0, Bool_const(false)))");
    assert_eq!((u.deepest(), u.len()), (3, 3));
    // There the constant is the only choice and reads no byte.
    let mut u = Unstructured::new(&[2, 11, 12]).with_depth(0, 10);
    assert_eq!(format!("{:?}", ExprSymbol::arbitrary(&mut u).unwrap()), "Symbol_const(Symbol(\"AB\"))");
    assert!(u.is_empty());
}

const F: HostFn = HostFn { module: "m", module_export: "x", export: "_", name: "f", args: &["Val"], returns: "Bool" };
const G: HostFn = HostFn { module: "m", module_export: "x", export: "0", name: "g", args: &[], returns: "Val" };

#[test]
fn locals_are_kept_by_type_and_chosen_by_index_or_not_at_all() {
    let mut fe = FuncEmitter::new();
    assert_eq!(fe.maybe_choose_local("Val", 0), None);
    fe.call_host(G, &[]);
    let v0 = fe.alloc_and_store_local("Val");
    fe.call_host(F, &[Operand::Local(v0)]);
    let b1 = fe.alloc_and_store_local("Bool");
    fe.call_host(G, &[]);
    let v2 = fe.alloc_and_store_local("Val");
    assert_eq!((v0, b1, v2), (Local(0), Local(1), Local(2)));
    // Two Val locals: index % 3 picks the first, the second, or none.
    let picks: Vec<Option<Local>> = (0..7).map(|i| fe.maybe_choose_local("Val", i)).collect();
    assert_eq!(picks, vec![Some(v0), Some(v2), None, Some(v0), Some(v2), None, Some(v0)]);
    assert_eq!(fe.maybe_choose_local("Bool", 0), Some(b1));
    assert_eq!(fe.maybe_choose_local("Bool", 1), None);
    assert_eq!(fe.maybe_choose_local("bool", 0), None, "type names are compared exactly");
    assert_eq!(fe.local_types(), ["Val", "Bool", "Val"]);
    // A host function is imported once, on first use.
    assert_eq!(fe.imports(), [G, F]);
    let body = fe.finish(Operand::Local(b1));
    assert_eq!(
        body.code,
        vec![
            Instr::Call(0),
            Instr::LocalSet(Local(0)),
            Instr::LocalGet(Local(0)),
            Instr::Call(1),
            Instr::LocalSet(Local(1)),
            Instr::Call(0),
            Instr::LocalSet(Local(2)),
            Instr::LocalGet(Local(1)),
        ]
    );
    assert_eq!(body.validate(), Ok(()));
    assert_eq!(body.host_calls(), vec![(G, 2), (F, 1)]);
    assert_eq!(
        body.to_string(),
        "(func (result i64)\n  (local $0 i64) ;; Val\n  (local $1 i64) ;; Bool\n  (local $2 i64) ;; Val\n  call $x.0 ;; m.g\n  \
         local.set $0\n  local.get $0\n  call $x._ ;; m.f\n  local.set $1\n  call $x.0 ;; m.g\n  local.set $2\n  local.get $1\n)"
    );
}

#[test]
#[should_panic(expected = "local 1 of type Val beyond the 1 declared")]
fn allocating_beyond_the_declared_locals_is_caught() {
    let mut fe = FuncEmitter::with_local_budget(1);
    fe.call_host(G, &[]);
    fe.alloc_and_store_local("Val");
    fe.call_host(G, &[]);
    fe.alloc_and_store_local("Val");
}

#[test]
fn validation_finds_code_no_wasm_validator_would_accept() {
    let body = |code: Vec<Instr>, locals: usize| FunctionBody { locals: vec!["Val".to_string(); locals], imports: vec![F], code };
    let cases: Vec<(FunctionBody, Result<(), &str>)> = vec![
        (body(vec![Instr::I64Const(1)], 0), Ok(())),
        (body(vec![Instr::LocalGet(Local(0))], 1), Err("instruction 0: local 0 read before it is set")),
        (body(vec![Instr::LocalSet(Local(0)), Instr::I64Const(1)], 1), Err("instruction 0: local.set 0 without a local or a word")),
        (body(vec![Instr::I64Const(1), Instr::LocalSet(Local(3)), Instr::I64Const(1)], 1), Err("instruction 1: local.set 3 without a local or a word")),
        (body(vec![Instr::Call(0)], 0), Err("instruction 0: f wants 1 arguments, 0 on the stack")),
        (body(vec![Instr::Call(1)], 0), Err("instruction 0: no import 1")),
        (body(vec![Instr::I64Const(1), Instr::Call(0)], 0), Ok(())),
        (body(vec![Instr::I64Const(1), Instr::I64Const(2)], 0), Err("2 words left at the end, not 1")),
        (body(vec![], 0), Err("0 words left at the end, not 1")),
    ];
    for (b, expected) in cases {
        assert_eq!(b.validate(), expected.map_err(str::to_string), "{:?}", b.code);
    }
}
