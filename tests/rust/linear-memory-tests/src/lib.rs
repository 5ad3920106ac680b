//! The linear-memory tests generated for the demo's interface file
//! (examples/demo/env.json), run against the test support's host, and
//! checks that show they test what they claim: the memory the generated
//! module builders preload, and what the host functions make of it.

#[cfg(test)]
#[allow(dead_code)]
mod demo_env {
    use kem_host_test_support::*;
    use std::cell::RefCell;

    kavrin_env_macros::generate_call_macro_with_all_host_functions!("../../../examples/demo/env.json");
    call_macro_with_all_host_functions! { host_interface }
    kavrin_env_macros::generate_linear_memory_host_fn_tests!("../../../examples/demo/env.json");

    const KEY_CHARS: &[u8; 32] = b"123456abcdefghijklmnopqrstuvwxyz";

    fn put(memory: &mut [u8], at: usize, bytes: &[u8]) {
        memory[at..at + bytes.len()].copy_from_slice(bytes);
    }

    fn slice_word(addr: u64, len: u64) -> [u8; 8] {
        (len << 32 | addr).to_le_bytes()
    }

    fn value_word(n: u32) -> [u8; 8] {
        U32Val::from(n).to_val().get_payload().to_le_bytes()
    }

    /// The memory that an export of a builder leaves when it calls the host
    /// function, written from the description of the pattern.
    fn expected_memory(export: &str, byte3: u8) -> Vec<u8> {
        let mut m = vec![0u8; 65536];
        for i in 0..32usize {
            match export {
                "loadmem1" => {
                    put(&mut m, 65280 + 8 * i, &[KEY_CHARS[i]; 8]);
                    put(&mut m, 65024 + 8 * i, &value_word(100 + i as u32));
                    put(&mut m, 8 * i, &slice_word(65280 + 8 * i as u64, 8));
                }
                "loadmem2" => {
                    put(&mut m, 65280 + 8 * i, &value_word(100 + i as u32));
                    put(&mut m, 65024 + 8 * i, &i64::MAX.to_le_bytes());
                    put(&mut m, 64768 + 8 * i, &[KEY_CHARS[i]; 8]);
                    put(&mut m, 8 * i, &slice_word(64768 + 8 * i as u64, 8));
                }
                _ => {}
            }
        }
        match export {
            "loadmem1" => {
                put(&mut m, 256, &slice_word(65536, 8));
                put(&mut m, 264, &slice_word(65528, 9));
            }
            "loadmem3" => put(&mut m, 65280, &[byte3; 256]),
            _ => {}
        }
        m
    }

    thread_local! {
        static SEEN: RefCell<Option<(Vec<u8>, Vec<u64>)>> = RefCell::new(None);
    }

    /// Host-function code that keeps the caller's memory and its arguments.
    fn keep_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
        let memory = ctx.memory().read(0, 65536)?.to_vec();
        let args = (0..ctx.function().args.len()).map(|i| ctx.raw(i)).collect();
        SEEN.with(|s| *s.borrow_mut() = Some((memory, args)));
        Err((ScErrorType::Contract, ScErrorCode::InvalidAction).into())
    }

    fn call_export(host: &Host, wasm: &[u8], export: &str, args: Vec<Val>) -> Result<Val, HostError> {
        let contract = host.register_test_contract_wasm(wasm);
        let args = host.add_host_object(HostVec::from_vec(args)?)?;
        host.call(contract, Symbol::try_from_small_str(export)?, args)
    }

    fn numbers(ns: &[u32]) -> Vec<Val> {
        ns.iter().map(|n| U32Val::from(*n).to_val()).collect()
    }

    #[test]
    fn builders_preload_the_pattern_and_forward_their_arguments() -> Result<(), HostError> {
        let cases: Vec<(&'static str, fn() -> Vec<u8>, u32, u8)> = vec![
            ("log_from_linear_memory", wasm_module_calling_log_from_linear_memory, 4, 7),
            ("map_unpack_to_linear_memory", wasm_module_calling_map_unpack_to_linear_memory, 4, 7),
            ("vec_new_from_linear_memory", wasm_module_calling_vec_new_from_linear_memory, 2, 7),
            ("symbol_new_from_linear_memory", wasm_module_calling_symbol_new_from_linear_memory, 2, b'D'),
        ];
        for (name, builder, arity, byte3) in cases {
            for export in ["loadmem1", "loadmem2", "loadmem3"] {
                let host = observe_host!(Host::test_host_with_recording_footprint());
                host.set_host_fn(name, keep_memory);
                // Values of the declared types: a live map where one is declared.
                let mut args = numbers(&(1..=arity).collect::<Vec<_>>());
                if name == "map_unpack_to_linear_memory" {
                    args[0] = MapObject::test_object(&host).to_val();
                }
                SEEN.with(|s| *s.borrow_mut() = None);
                let res = call_export(&host, &builder(), export, args.clone());
                assert!(HostError::result_matches_err(res, (ScErrorType::Contract, ScErrorCode::InvalidAction)));
                let (memory, raw) = SEEN.with(|s| s.borrow_mut().take()).expect("the host function ran");
                let expected = expected_memory(export, byte3);
                let first_difference = memory.iter().zip(&expected).position(|(a, b)| a != b);
                assert_eq!(first_difference, None, "{} {}: memory differs at this address", name, export);
                assert_eq!(raw, args.iter().map(|v| v.get_payload()).collect::<Vec<_>>(), "{} {}", name, export);
            }
        }
        Ok(())
    }

    fn key_text(i: usize) -> String {
        String::from_utf8(vec![KEY_CHARS[i]; 8]).unwrap()
    }

    #[test]
    fn good_inputs_make_objects_of_what_memory_holds() -> Result<(), HostError> {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        // The 32 keys, each bound to its value word.
        let res = call_export(
            &host,
            &wasm_module_calling_map_new_from_linear_memory(),
            "loadmem1",
            numbers(&[0, 65024, 32]),
        )?;
        let entries = host.map_of(MapObject::try_from(res)?)?;
        let expected: Vec<(Val, Val)> = (0..32)
            .map(|i| (SymbolSmall::try_from_str(&key_text(i)).unwrap().to_val(), U32Val::from(100 + i as u32).to_val()))
            .collect();
        assert_eq!(entries, expected);
        let res =
            call_export(&host, &wasm_module_calling_vec_new_from_linear_memory(), "loadmem2", numbers(&[65280, 32]))?;
        assert_eq!(host.vec_of(VecObject::try_from(res)?)?, numbers(&(100..132).collect::<Vec<_>>()));
        let res = call_export(
            &host,
            &wasm_module_calling_symbol_index_in_linear_memory(),
            "loadmem1",
            vec![SymbolSmall::try_from_str("zzzzzzzz")?.to_val(), U32Val::from(0).to_val(), U32Val::from(32).to_val()],
        )?;
        assert_eq!(res, U32Val::from(31).to_val());
        // The byte ranges of "loadmem3".
        let bytes = |builder: fn() -> Vec<u8>| call_export(&host, &builder(), "loadmem3", numbers(&[65280, 32]));
        assert_eq!(
            host.bytes_of(BytesObject::try_from(bytes(wasm_module_calling_bytes_new_from_linear_memory)?)?)?,
            [7; 32]
        );
        assert_eq!(
            host.string_of(StringObject::try_from(bytes(wasm_module_calling_string_new_from_linear_memory)?)?)?,
            [7; 32]
        );
        let symbol = SymbolObject::try_from(bytes(wasm_module_calling_symbol_new_from_linear_memory)?)?;
        assert_eq!(host.symbol_of(Symbol::try_from(symbol.to_val())?)?, [b'D'; 32]);
        // Copied over the start of an object of 5s, and past its end.
        for (len, b_pos, expected) in [(256, 0, vec![7; 256]), (8, 2, [&[5, 5][..], &[7; 8]].concat())] {
            let b = host.add_host_object(ScBytes::try_from(vec![5; 4]).unwrap())?;
            let res = call_export(
                &host,
                &wasm_module_calling_bytes_copy_from_linear_memory(),
                "loadmem3",
                vec![
                    b.to_val(),
                    U32Val::from(b_pos).to_val(),
                    U32Val::from(65280).to_val(),
                    U32Val::from(len).to_val(),
                ],
            )?;
            assert_eq!(host.bytes_of(BytesObject::try_from(res)?)?, expected);
            assert_eq!(host.bytes_of(b)?, [5; 4], "the object copied from stays as it was");
        }
        Ok(())
    }

    fn decl(name: &str) -> (&'static str, &'static FunctionDecl) {
        for m in HOST_INTERFACE.modules {
            if let Some(f) = m.functions.iter().find(|f| f.name == name) {
                return (m.export, f);
            }
        }
        panic!("no host function {}", name)
    }

    /// A contract whose export "test" writes `bytes` at `at`, calls `name`
    /// with its parameters and, with `read_back`, returns the bytes of that
    /// range of memory afterwards instead of the call's result.
    fn contract(name: &str, at: i32, bytes: &[u8], read_back: Option<(u32, u32)>) -> Vec<u8> {
        let (module, f) = decl(name);
        let arity = f.args.len() as u32;
        let mut me = ModEmitter::default_with_test_protocol();
        let f0 = me.import_func(module, f.export, Arity(arity));
        let (bytes_module, bytes_new) = decl("bytes_new_from_linear_memory");
        let f1 = me.import_func(bytes_module, bytes_new.export, Arity(2));
        let mut fe = me.func(Arity(arity), 0);
        for (i, b) in bytes.iter().enumerate() {
            fe.i32_const(at + i as i32);
            fe.i64_const(i64::from(*b));
            fe.i64_store8(0, 0);
        }
        for i in 0..arity {
            fe.push(Operand::Local(LocalRef(i)));
        }
        fe.call_func(f0);
        if let Some((pos, len)) = read_back {
            fe.drop();
            fe.push(U32Val::from(pos));
            fe.push(U32Val::from(len));
            fe.call_func(f1);
        }
        fe.finish_and_export("test").finish()
    }

    /// Slice words for keys laid out one after another from `keys_at`.
    fn slices_and_keys(keys: &[&str], keys_at: u32) -> Vec<u8> {
        let mut slices = Vec::new();
        let mut text = Vec::new();
        for k in keys {
            slices.extend_from_slice(&slice_word(u64::from(keys_at) + text.len() as u64, k.len() as u64));
            text.extend_from_slice(k.as_bytes());
        }
        assert!(slices.len() as u32 <= keys_at, "slices and keys overlap");
        slices.resize(keys_at as usize, 0);
        slices.extend(text);
        slices
    }

    fn values(ns: &[u32]) -> Vec<u8> {
        ns.iter().flat_map(|n| value_word(*n)).collect()
    }

    #[test]
    fn malformed_inputs_are_refused_with_their_own_errors() -> Result<(), HostError> {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let map = |keys: &[&str]| -> Result<Val, HostError> {
            let vv: Vec<(Val, Val)> = keys
                .iter()
                .map(|k| (SymbolSmall::try_from_str(k).unwrap().to_val(), U32Val::from(1).to_val()))
                .collect();
            Ok(host.add_host_object(HostMap::from_map(vv, &host)?)?.to_val())
        };
        let vec = host.add_host_object(HostVec::from_vec(numbers(&[1, 2, 3]))?)?.to_val();
        let keys_then_values = |keys: &[&str]| {
            [slices_and_keys(keys, 64), vec![0; 192 - 64 - keys.concat().len()], values(&[1, 2, 3])].concat()
        };
        let cases: Vec<(&str, &str, Vec<u8>, Vec<Val>, (ScErrorType, ScErrorCode))> = vec![
            (
                "keys out of order",
                "map_new_from_linear_memory",
                keys_then_values(&["b", "a"]),
                numbers(&[0, 192, 2]),
                (ScErrorType::Object, ScErrorCode::InvalidInput),
            ),
            (
                "a key twice",
                "map_new_from_linear_memory",
                keys_then_values(&["a", "a"]),
                numbers(&[0, 192, 2]),
                (ScErrorType::Object, ScErrorCode::InvalidInput),
            ),
            (
                "no symbol",
                "map_new_from_linear_memory",
                keys_then_values(&["a-b"]),
                numbers(&[0, 192, 1]),
                (ScErrorType::Value, ScErrorCode::InvalidInput),
            ),
            (
                "a dead object among the values",
                "vec_new_from_linear_memory",
                VecObject::test_val().get_payload().to_le_bytes().to_vec(),
                numbers(&[0, 1]),
                (ScErrorType::Value, ScErrorCode::InvalidInput),
            ),
            (
                "other keys than the map's",
                "map_unpack_to_linear_memory",
                slices_and_keys(&["a", "c"], 64),
                vec![map(&["a", "b"])?, U32Val::from(0).to_val(), U32Val::from(512).to_val(), U32Val::from(2).to_val()],
                (ScErrorType::Object, ScErrorCode::InvalidInput),
            ),
            (
                "fewer keys than the map's",
                "map_unpack_to_linear_memory",
                slices_and_keys(&["a"], 64),
                vec![map(&["a", "b"])?, U32Val::from(0).to_val(), U32Val::from(512).to_val(), U32Val::from(1).to_val()],
                (ScErrorType::Object, ScErrorCode::UnexpectedSize),
            ),
            (
                "another length than the vector's",
                "vec_unpack_to_linear_memory",
                vec![],
                vec![vec, U32Val::from(0).to_val(), U32Val::from(2).to_val()],
                (ScErrorType::Object, ScErrorCode::UnexpectedSize),
            ),
            (
                "a symbol that is not there",
                "symbol_index_in_linear_memory",
                slices_and_keys(&["a", "b"], 64),
                vec![SymbolSmall::try_from_str("c")?.to_val(), U32Val::from(0).to_val(), U32Val::from(2).to_val()],
                (ScErrorType::Object, ScErrorCode::MissingValue),
            ),
            (
                "a symbol of bytes no symbol holds",
                "symbol_new_from_linear_memory",
                b"ab cd".to_vec(),
                numbers(&[0, 5]),
                (ScErrorType::Value, ScErrorCode::InvalidInput),
            ),
            (
                "a symbol too long",
                "symbol_new_from_linear_memory",
                vec![b'a'; 33],
                numbers(&[0, 33]),
                (ScErrorType::Value, ScErrorCode::InvalidInput),
            ),
            (
                "a copy that would leave a gap",
                "bytes_copy_from_linear_memory",
                vec![],
                vec![
                    host.add_host_object(ScBytes::try_from(vec![5; 4]).unwrap())?.to_val(),
                    U32Val::from(5).to_val(),
                    U32Val::from(0).to_val(),
                    U32Val::from(1).to_val(),
                ],
                (ScErrorType::Object, ScErrorCode::IndexBounds),
            ),
            (
                "a range that starts past the object",
                "string_copy_to_linear_memory",
                vec![],
                vec![
                    host.add_host_object(ScString::try_from("abc").unwrap())?.to_val(),
                    U32Val::from(4).to_val(),
                    U32Val::from(0).to_val(),
                    U32Val::from(0).to_val(),
                ],
                (ScErrorType::Object, ScErrorCode::IndexBounds),
            ),
        ];
        for (what, name, memory, args, expected) in cases {
            let res = call_export(&host, &contract(name, 0, &memory, None), "test", args);
            assert!(HostError::result_matches_err(res, expected), "{}", what);
        }
        Ok(())
    }

    #[test]
    fn unpacking_and_copying_write_linear_memory() -> Result<(), HostError> {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let read_back = |name: &str, memory: &[u8], args: Vec<Val>, range: (u32, u32)| -> Result<Vec<u8>, HostError> {
            let res = call_export(&host, &contract(name, 0, memory, Some(range)), "test", args)?;
            host.bytes_of(BytesObject::try_from(res)?)
        };
        let vv = vec![
            (SymbolSmall::try_from_str("a")?.to_val(), U32Val::from(10).to_val()),
            (SymbolSmall::try_from_str("b")?.to_val(), U32Val::from(20).to_val()),
        ];
        let m = host.add_host_object(HostMap::from_map(vv, &host)?)?.to_val();
        let got = read_back(
            "map_unpack_to_linear_memory",
            &slices_and_keys(&["a", "b"], 64),
            vec![m, U32Val::from(0).to_val(), U32Val::from(512).to_val(), U32Val::from(2).to_val()],
            (512, 16),
        )?;
        assert_eq!(got, values(&[10, 20]));
        let v = host.add_host_object(HostVec::from_vec(numbers(&[7, 8, 9]))?)?.to_val();
        let got = read_back(
            "vec_unpack_to_linear_memory",
            &[],
            vec![v, U32Val::from(40).to_val(), U32Val::from(3).to_val()],
            (40, 24),
        )?;
        assert_eq!(got, values(&[7, 8, 9]));
        let b = host.add_host_object(ScBytes::try_from(b"hello".to_vec()).unwrap())?.to_val();
        let got = read_back(
            "bytes_copy_to_linear_memory",
            &[],
            vec![b, U32Val::from(1).to_val(), U32Val::from(100).to_val(), U32Val::from(3).to_val()],
            (99, 5),
        )?;
        assert_eq!(got, [0, b'e', b'l', b'l', 0]);
        let s = host.add_host_object(ScSymbol::try_from("sym_bol").unwrap())?.to_val();
        let got = read_back(
            "symbol_copy_to_linear_memory",
            &[],
            vec![s, U32Val::from(0).to_val(), U32Val::from(0).to_val(), U32Val::from(7).to_val()],
            (0, 7),
        )?;
        assert_eq!(got, b"sym_bol");
        Ok(())
    }

    #[test]
    fn logs_are_kept_when_debugging() -> Result<(), HostError> {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let memory = [b"hi".to_vec(), vec![0; 6], values(&[1, 2])].concat();
        let args = numbers(&[0, 2, 8, 2]);
        call_export(&host, &contract("log_from_linear_memory", 0, &memory, None), "test", args.clone())?;
        assert!(host.diagnostics().is_empty());
        host.enable_debug()?;
        call_export(&host, &contract("log_from_linear_memory", 0, &memory, None), "test", args)?;
        assert_eq!(host.diagnostics(), ["log: \"hi\" [U32Val(1), U32Val(2)]"]);
        Ok(())
    }
}
