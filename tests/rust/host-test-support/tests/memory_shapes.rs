//! The statements that the linear-memory tests are made of, written out for
//! `bytes_new_from_linear_memory`: a module that preloads memory before it
//! calls the host function, and calls of it with good and out-of-range
//! slices. They must compile against this crate and behave as those tests
//! expect.

use kem_host_test_support::*;

kavrin_env_macros::generate_call_macro_with_all_host_functions!("tests/host-env.json");
call_macro_with_all_host_functions! { host_interface }

fn wasm_module_calling_bytes_new_from_linear_memory() -> Vec<u8> {
    let mut me = ModEmitter::default_with_test_protocol();
    let f0 = me.import_func("b", "_", Arity(2u32));
    let mut f1 = me.func(Arity(2u32), 0);
    f1.i32_const(0u64 as i32);
    f1.i32_const(0);
    f1.i32_const(65536u64 as i32);
    f1.memory_fill();
    let b: Vec<u8> = ('1'..='6').chain('a'..='z').flat_map(|c| std::iter::repeat(c as u8).take(8)).collect();
    for i in 0..b.len() {
        f1.i32_const((65280u64 + i as u64) as i32);
        f1.i64_const(b[i] as i64);
        f1.i64_store8(0, 0);
    }
    for i in 0..32u64 {
        f1.i32_const((65024u64 + i * 8) as i32);
        f1.i64_const(U32Val::from(i as u32 + 100).to_val().get_payload() as i64);
        f1.i64_store(0, 0);
    }
    for i in 0..2u32 {
        f1.push(Operand::Local(LocalRef(i)));
    }
    f1.call_func(f0);
    me = f1.finish_and_export("loadmem1");
    let mut f3 = me.func(Arity(2u32), 0);
    f3.i32_const(0u64 as i32);
    f3.i32_const(0);
    f3.i32_const(65536u64 as i32);
    f3.memory_fill();
    f3.i32_const(65280u64 as i32);
    if "bytes_new_from_linear_memory" == "symbol_new_from_linear_memory" {
        f3.i32_const('D' as i32);
    } else {
        f3.i32_const(7);
    }
    f3.i32_const(256u64 as i32);
    f3.memory_fill();
    for i in 0..2u32 {
        f3.push(Operand::Local(LocalRef(i)));
    }
    f3.call_func(f0);
    me = f3.finish_and_export("loadmem3");
    me.finish()
}

fn call(export: &str, pos: u64, len: u64) -> Result<Val, HostError> {
    let wasm = wasm_module_calling_bytes_new_from_linear_memory();
    let host = observe_host!(Host::test_host_with_recording_footprint());
    host.enable_debug()?;
    let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
    let args = HostVec::from_vec(vec![U32Val::from(pos as u32).to_val(), U32Val::from(len as u32).to_val()])?;
    let args = host.add_host_object(args)?;
    let res = host.call(contract_id_obj, Symbol::try_from_small_str(export)?, args);
    if let Ok(v) = res {
        // What the contract wrote is what the host function read.
        let bytes = host.bytes_of(BytesObject::try_from(v)?)?;
        let expected: Vec<u8> = match export {
            "loadmem3" => vec![7; len as usize],
            _ => ('1'..='6')
                .chain('a'..='z')
                .flat_map(|c| std::iter::repeat(c as u8).take(8))
                .take(len as usize)
                .collect(),
        };
        assert_eq!(bytes, expected);
    }
    res
}

#[test]
fn good_slices_read_what_the_contract_wrote() -> Result<(), HostError> {
    assert!(call("loadmem3", 65280u64, 32u64).is_ok());
    assert!(call("loadmem3", 65280u64, 256u64).is_ok());
    assert!(call("loadmem1", 65280u64, 256u64).is_ok());
    Ok(())
}

#[test]
fn slices_past_the_first_page_are_index_bounds_errors() {
    for (pos, len) in [(65536u64, 32u64), ((65536u64 - 32u64 + 1), 32u64), ((65280u64 + 1), 256u64)] {
        let res = call("loadmem3", pos, len);
        assert!(HostError::result_matches_err(res, (ScErrorType::WasmVm, ScErrorCode::IndexBounds)), "{} {}", pos, len);
    }
}

#[test]
fn the_other_shapes_of_those_tests_compile_and_hold() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let bo = host.add_host_object(ScBytes::try_from(vec![5; 256u64 as usize]).unwrap()).unwrap();
    let so = host.add_host_object(ScString::try_from(vec![5; 256u64 as usize]).unwrap()).unwrap();
    let syo = host.add_host_object(ScSymbol::try_from(vec![5; (32u64 - 1) as usize]).unwrap()).unwrap();
    assert!(ScSymbol::try_from(vec![5; 33]).is_err());
    let args = HostVec::from_vec(vec![
        bo.to_val(),
        so.to_val(),
        syo.to_val(),
        U32Val::from(0).to_val(),
        U32Val::from((65280u64 + 1) as u32).to_val(),
    ])?;
    assert_eq!(args.as_slice().len(), 5);
    let vv: Vec<(Val, Val)> = ('1'..='6')
        .chain('a'..='z')
        .map(|c| SymbolSmall::try_from_str(c.to_string().repeat(8).as_str()).unwrap().to_val())
        .zip((100..132u32).into_iter().map(|u| U32Val::from(u).to_val()))
        .collect();
    let m = HostMap::from_map(vv, &host).unwrap();
    assert_eq!(m.as_slice().len(), 32);
    let m = host.add_host_object(m).unwrap().to_val();
    assert_eq!(host.map_of(MapObject::try_from(m)?)?[16].0, SymbolSmall::try_from_str("kkkkkkkk")?.to_val());
    let vv: Vec<(Val, Val)> = vec![(
        SymbolSmall::try_from_str('k'.to_string().repeat(9).as_str()).unwrap().to_val(),
        U32Val::from(999).to_val(),
    )];
    assert!(HostMap::from_map(vv, &host).is_ok());
    let vv: Vec<Val> = (100..133u32).into_iter().map(|u| U32Val::from(u).to_val()).collect();
    let v = HostVec::from_vec(vv).unwrap();
    assert_eq!(host.add_host_object(v).unwrap().to_val().tag(), Tag::VecObject);
    assert_eq!(U32Val::from(16).to_val().get_payload(), U32Val::from(16).to_val().get_payload());
    Ok(())
}
