//! The host against the interface of tests/host-env.json: the checks before
//! a host function runs, the code after them, linear memory, the budget and
//! what the host records.

use kem_host_test_support::*;

kavrin_env_macros::generate_call_macro_with_all_host_functions!("tests/host-env.json");
call_macro_with_all_host_functions! { host_interface }

/// A contract whose export "test" passes its `n` parameters to the import
/// and returns what it returns.
fn forwarding(module: &str, field: &str, n: u32) -> Vec<u8> {
    let mut me = ModEmitter::default_with_test_protocol();
    let f0 = me.import_func(module, field, Arity(n));
    let mut fe = me.func(Arity(n), 0);
    for i in 0..n {
        fe.push(Operand::Local(LocalRef(i)));
    }
    fe.call_func(f0);
    fe.finish_and_export("test").finish()
}

fn call(host: &Host, wasm: &[u8], args: Vec<Val>) -> Result<Val, HostError> {
    let contract = host.register_test_contract_wasm(wasm);
    let args = host.add_host_object(HostVec::from_vec(args)?)?;
    host.call(contract, Symbol::try_from_small_str("test")?, args)
}

fn assert_err(res: Result<Val, HostError>, expected: (ScErrorType, ScErrorCode), message: &str) {
    match res {
        Err(e) => {
            assert_eq!((e.error_type(), e.error_code()), expected, "{:?}", e);
            assert!(e.message().contains(message), "{:?} does not say {:?}", e, message);
        }
        Ok(v) => panic!("expected {:?}, got {:?}", expected, v),
    }
}

#[test]
fn arguments_of_their_declared_types_reach_the_code() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let v = VecObject::test_object(&host);
    assert_eq!(call(&host, &forwarding("v", "_", 1), vec![v.to_val()])?, U32Val::from(2).to_val());
    let got = call(&host, &forwarding("v", "0", 2), vec![v.to_val(), U32Val::from(1).to_val()])?;
    assert_eq!(got, U32Val::from(2).to_val());
    let long = VecObject::test_object_with_initial_length(&host, 40);
    assert_eq!(call(&host, &forwarding("v", "_", 1), vec![long.to_val()])?, U32Val::from(40).to_val());
    // A failure inside the code is the code's own error.
    assert_err(
        call(&host, &forwarding("v", "0", 2), vec![v.to_val(), U32Val::from(2).to_val()]),
        (ScErrorType::Object, ScErrorCode::IndexBounds),
        "index 2 of a vector of 2",
    );
    Ok(())
}

#[test]
fn values_outside_their_declared_types_are_invalid_input() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let bytes = BytesObject::test_object(&host);
    // A handle of the right kind whose object is of another.
    let forged = Val::from_object_handle(Tag::VecObject, bytes.handle()).unwrap();
    let symbol = Symbol::test_val();
    let cases: Vec<(&str, Vec<u8>, Vec<Val>, &str)> = vec![
        (
            "wrong kind",
            forwarding("v", "_", 1),
            vec![U32Val::test_val()],
            "argument 0 of `vec_len` (v: VecObject) is U32Val(42)",
        ),
        ("dead handle", forwarding("v", "_", 1), vec![VecObject::test_val()], "is no live object's handle"),
        ("forged handle", forwarding("v", "_", 1), vec![forged], "is no live object's handle"),
        (
            "second argument",
            forwarding("v", "0", 2),
            vec![VecObject::test_object(&host).to_val(), Val::VOID],
            "argument 1",
        ),
        (
            "a dead handle as Val",
            forwarding("v", "1", 2),
            vec![Val::VOID, MapObject::test_val()],
            "argument 1 of `obj_cmp`",
        ),
        (
            "storage type",
            forwarding("p", "_", 4),
            vec![symbol, U32Val::from(3).to_val(), Val::VOID, I64Val::test_val()],
            "argument 1",
        ),
        (
            "I64Val",
            forwarding("p", "_", 4),
            vec![symbol, StorageType::test_val(), Val::VOID, U64Val::test_val()],
            "argument 3",
        ),
        (
            "small symbol for a symbol",
            forwarding("p", "_", 4),
            vec![SymbolObject::test_val(), StorageType::test_val(), Val::VOID, I64Val::test_val()],
            "argument 0",
        ),
    ];
    for (what, wasm, args, message) in cases {
        let res = call(&host, &wasm, args);
        assert!(
            HostError::result_matches_err(res.clone(), (ScErrorType::Value, ScErrorCode::InvalidInput)),
            "{}",
            what
        );
        assert_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput), message);
    }
    Ok(())
}

#[test]
fn functions_without_code_pass_the_checks_first() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let ok_args = vec![Symbol::test_val(), StorageType::Temporary.to_val(), u64::test_val(), I64Small::test_val()];
    assert_err(
        call(&host, &forwarding("p", "_", 4), ok_args),
        (ScErrorType::Context, ScErrorCode::InternalError),
        "`store_probe` has no code in this test host",
    );
    // The code of a name only serves the signature it was written for.
    assert_err(
        call(&host, &forwarding("p", "3", 2), vec![VecObject::test_object(&host).to_val(), U32Val::test_val()]),
        (ScErrorType::Context, ScErrorCode::InternalError),
        "`vec_len` has no code",
    );
    assert_err(
        call(&host, &forwarding("p", "1", 1), vec![Val::VOID]),
        (ScErrorType::Context, ScErrorCode::InternalError),
        "names the type `u128`",
    );
    // Code given to the host must return its declared type.
    host.set_host_fn("vec_len_as_bool", |ctx| Ok(U32Val::from(ctx.u32(0).unwrap_or(7)).to_val().get_payload()));
    assert_err(
        call(&host, &forwarding("p", "2", 1), vec![VecObject::test_object(&host).to_val()]),
        (ScErrorType::Context, ScErrorCode::InternalError),
        "returned U32Val(7), which is no Bool",
    );
    host.set_host_fn("vec_len_as_bool", |ctx| {
        let n = ctx.host().vec_of(VecObject::try_from(ctx.val(0)?)?)?.len();
        Ok(Bool::from(n > 0).to_val().get_payload())
    });
    assert_eq!(call(&host, &forwarding("p", "2", 1), vec![VecObject::test_object(&host).to_val()])?, Val::TRUE);
    assert_eq!(HOST_INTERFACE.unknown_types(), [("wide_probe", "u128")]);
    Ok(())
}

#[test]
fn linear_memory_is_one_page_filled_by_the_contract() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    // Fills 65280..65536 with 7, then passes its two parameters on.
    let filling = |store_at: Option<i32>| {
        let mut me = ModEmitter::default_with_test_protocol();
        let f0 = me.import_func("b", "_", Arity(2));
        let mut fe = me.func(Arity(2), 0);
        fe.i32_const(65280);
        fe.i32_const(7);
        fe.i32_const(256);
        fe.memory_fill();
        if let Some(at) = store_at {
            fe.i32_const(at);
            fe.i64_const(0x0102_0304_0506_0708);
            fe.i64_store(0, 0);
        }
        fe.push(Operand::Local(LocalRef(0)));
        fe.push(Operand::Local(LocalRef(1)));
        fe.call_func(f0);
        fe.finish_and_export("test").finish()
    };
    let args = |pos: u32, len: u32| vec![U32Val::from(pos).to_val(), U32Val::from(len).to_val()];
    let b = BytesObject::try_from(call(&host, &filling(None), args(65280, 256))?)?;
    assert_eq!(host.bytes_of(b)?, vec![7u8; 256]);
    let b = BytesObject::try_from(call(&host, &filling(Some(65272)), args(65270, 12))?)?;
    assert_eq!(host.bytes_of(b)?, [0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 7, 7]);
    // Every call runs in a fresh instance: the store of the last one is gone.
    let b = BytesObject::try_from(call(&host, &filling(None), args(65272, 8))?)?;
    assert_eq!(host.bytes_of(b)?, [0; 8]);
    for (pos, len) in [(65536, 32), (65505, 32), (65281, 256), (u32::MAX, 1)] {
        assert_err(
            call(&host, &filling(None), args(pos, len)),
            (ScErrorType::WasmVm, ScErrorCode::IndexBounds),
            "past the end",
        );
    }
    assert_err(
        call(&host, &filling(Some(65529)), args(0, 0)),
        (ScErrorType::WasmVm, ScErrorCode::IndexBounds),
        "8 bytes at 65529",
    );
    Ok(())
}

#[test]
fn contracts_link_only_to_host_functions_of_the_ledger_protocol() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let future = forwarding("p", "0", 0);
    assert_err(
        call(&host, &future, vec![]),
        (ScErrorType::WasmVm, ScErrorCode::MissingValue),
        "does not exist in protocol 21",
    );
    host.set_ledger_protocol_version(22);
    assert_err(call(&host, &future, vec![]), (ScErrorType::Context, ScErrorCode::InternalError), "no code");
    host.set_ledger_protocol_version(21);
    let failures: Vec<(Vec<u8>, Vec<Val>, (ScErrorType, ScErrorCode), &str)> = vec![
        (forwarding("p", "9", 0), vec![], (ScErrorType::WasmVm, ScErrorCode::MissingValue), "no host function p.9"),
        (
            forwarding("v", "_", 2),
            vec![Val::VOID, Val::VOID],
            (ScErrorType::WasmVm, ScErrorCode::UnexpectedType),
            "takes 1 values",
        ),
        (
            forwarding("v", "_", 1),
            vec![],
            (ScErrorType::WasmVm, ScErrorCode::UnexpectedSize),
            "takes 1 values, the call passes 0",
        ),
        (
            {
                let mut fe = ModEmitter::with_protocol(22).func(Arity(0), 0);
                fe.push(Val::VOID);
                fe.finish_and_export("test").finish()
            },
            vec![],
            (ScErrorType::WasmVm, ScErrorCode::InvalidInput),
            "built for protocol 22",
        ),
    ];
    for (wasm, args, expected, message) in failures {
        assert_err(call(&host, &wasm, args), expected, message);
    }
    // What is no contract.
    let args = host.add_host_object(HostVec::from_vec(vec![])?)?;
    let account = AddressObject::test_object(&host);
    assert_err(
        host.call(account, Symbol::try_from_small_str("test")?, args),
        (ScErrorType::Storage, ScErrorCode::MissingValue),
        "no contract",
    );
    let contract = host.register_test_contract_wasm(&forwarding("v", "_", 1));
    assert_err(
        host.call(contract, Symbol::try_from_small_str("other")?, args),
        (ScErrorType::WasmVm, ScErrorCode::MissingValue),
        "exports no \"other\"",
    );
    let e = host.try_register_test_contract_wasm(b"\0asm\x01\0\0\0\x0b").unwrap_err();
    assert!(e.is(ScErrorType::WasmVm, ScErrorCode::InvalidInput), "{:?}", e);
    // A host without an interface links nothing.
    let bare = Host::test_host_with_recording_footprint();
    assert_err(
        call(&bare, &forwarding("v", "_", 1), vec![Val::VOID]),
        (ScErrorType::WasmVm, ScErrorCode::MissingValue),
        "knows no host functions",
    );
    Ok(())
}

#[test]
fn the_budget_counts_steps_until_reset() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let wasm = forwarding("v", "_", 1);
    let v = VecObject::test_object(&host).to_val();
    call(&host, &wasm, vec![v])?;
    let one_call = host.as_budget().used();
    assert!(one_call > 0);
    host.as_budget().reset_limit(one_call - 1)?;
    assert_err(call(&host, &wasm, vec![v]), (ScErrorType::Budget, ScErrorCode::ExceededLimit), "the limit is");
    host.as_budget().reset_unlimited()?;
    call(&host, &wasm, vec![v])?;
    assert_eq!(host.as_budget().used(), one_call);
    Ok(())
}

#[test]
fn values_order_by_kind_then_content() -> Result<(), HostError> {
    let host = Host::test_host_with_recording_footprint();
    let big = host.add_object(HostObject::U64(1 << 60))?;
    let smaller =
        |a: Val, b: Val| assert_eq!(host.compare(a, b).unwrap(), std::cmp::Ordering::Less, "{:?} < {:?}", a, b);
    smaller(Val::FALSE, Val::TRUE);
    smaller(Val::TRUE, Val::VOID);
    smaller(U32Val::from(u32::MAX).to_val(), I32Val::from(i32::MIN).to_val());
    smaller(U64Small::new(5).unwrap().to_val(), big);
    smaller(I64Object::test_object(&host).to_val(), I64Small::new(-1).unwrap().to_val());
    smaller(I256Object::test_object(&host).to_val(), I256Small::new(-1).unwrap().to_val());
    smaller(SymbolSmall::try_from_str("abc")?.to_val(), host.add_host_object(ScSymbol::try_from("abcd")?)?.to_val());
    let short = host.add_host_object(HostVec::from_vec(vec![Val::TRUE])?)?.to_val();
    let long = host.add_host_object(HostVec::from_vec(vec![Val::TRUE, Val::FALSE])?)?.to_val();
    smaller(short, long);
    assert_eq!(host.compare(big, host.add_object(HostObject::U64(1 << 60))?)?, std::cmp::Ordering::Equal);
    let e = host.compare(Val::VOID, BytesObject::test_val()).unwrap_err();
    assert!(e.is(ScErrorType::Value, ScErrorCode::InvalidInput));
    // Maps sort their keys by this order and refuse a key twice.
    let k = |s: &str| SymbolSmall::try_from_str(s).unwrap().to_val();
    let m = HostMap::from_map(vec![(k("zz"), Val::VOID), (k("a"), Val::TRUE), (k("b"), Val::FALSE)], &host)?;
    assert_eq!(m.as_slice().iter().map(|e| e.0).collect::<Vec<_>>(), [k("a"), k("b"), k("zz")]);
    let e = HostMap::from_map(vec![(k("a"), Val::VOID), (k("a"), Val::TRUE)], &host).unwrap_err();
    assert!(e.is(ScErrorType::Object, ScErrorCode::InvalidInput), "{:?}", e);
    let e = HostMap::from_map(vec![(k("a"), Val::VOID), (MapObject::test_val(), Val::TRUE)], &host).unwrap_err();
    assert!(e.is(ScErrorType::Value, ScErrorCode::InvalidInput), "{:?}", e);
    Ok(())
}

#[test]
fn observed_hosts_report_their_calls() {
    let wasm = forwarding("v", "_", 1);
    let (label, reports) = collect_observations(|| {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let v = VecObject::test_object(&host).to_val();
        call(&host, &wasm, vec![v]).unwrap();
        let _ = call(&host, &wasm, vec![Val::VOID]);
        host.label().to_string()
    });
    assert!(label.starts_with("host:"), "{}", label);
    assert_eq!(reports.len(), 1);
    let o = &reports[0].observations;
    assert_eq!(o.len(), 4);
    assert!(matches!(o[0], Observation::HostFnCall { name: "vec_len", outcome: Ok(_) }));
    assert!(matches!(o[1], Observation::ContractCall { ref export, outcome: Ok(_), .. } if export == "test"));
    assert!(matches!(
        o[2],
        Observation::HostFnCall { outcome: Err((ScErrorType::Value, ScErrorCode::InvalidInput)), .. }
    ));
    assert!(matches!(o[3], Observation::ContractCall { ref args, .. } if args == &[Val::VOID]));
    // Outside a collection nothing is gathered, and collections do not leak into each other.
    let (_, none) = collect_observations(|| ());
    assert!(none.is_empty());
}

#[test]
fn debug_mode_keeps_the_messages_of_failed_calls() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let wasm = forwarding("v", "_", 1);
    let _ = call(&host, &wasm, vec![Val::VOID]);
    assert!(host.diagnostics().is_empty());
    host.enable_debug()?;
    let _ = call(&host, &wasm, vec![Val::VOID]);
    assert_eq!(host.diagnostics().len(), 1);
    assert!(host.diagnostics()[0].contains("argument 0 of `vec_len`"), "{:?}", host.diagnostics());
    Ok(())
}

#[test]
fn hex_digits_decode_through_the_trait() {
    let sig: Vec<u8> = hex::FromHex::from_hex(b"90f27b8b").unwrap();
    assert_eq!(sig, [0x90, 0xf2, 0x7b, 0x8b]);
    let odd: Result<Vec<u8>, _> = hex::FromHex::from_hex("abc");
    assert!(odd.is_err());
}
