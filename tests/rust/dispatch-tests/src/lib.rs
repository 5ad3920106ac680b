//! The dispatch tests generated for the demo's interface file
//! (examples/demo/env.json), run against the test support's host; the
//! tests of a small file of edge cases are in tests/chosen_twice.rs.

#[cfg(test)]
#[allow(dead_code, non_snake_case, unused_comparisons)]
mod demo_env {
    use kem_host_test_support::*;

    kavrin_env_macros::generate_call_macro_with_all_host_functions!("../../../examples/demo/env.json");
    call_macro_with_all_host_functions! { host_interface }
    kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("../../../examples/demo/env.json");

    fn pass() -> Val {
        Symbol::try_from_small_str("pass").unwrap().to_val()
    }

    /// Calls export "test" of a generated module builder's contract.
    fn run(wasm: Vec<u8>, host: &Host, args: Vec<Val>) -> Result<Val, HostError> {
        let contract = host.register_test_contract_wasm(&wasm);
        let args = host.add_host_object(HostVec::from_vec(args)?)?;
        host.call(contract, Symbol::try_from_small_str("test")?, args)
    }

    // The generated tests expect every call to be refused; these calls, with
    // values of the declared types and live objects, must get through the
    // checks, or the refusals would prove nothing.
    #[test]
    fn values_of_the_declared_types_pass_the_checks() -> Result<(), HostError> {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let vec = VecObject::test_object(&host).to_val();
        let passing: Vec<(&str, Vec<u8>, Vec<Val>)> = vec![
            ("vec_len", wasm_module_calling_vec_len(), vec![vec]),
            ("vec_get", wasm_module_calling_vec_get(), vec![vec, U32Val::from(1).to_val()]),
            ("bytes_len", wasm_module_calling_bytes_len(), vec![BytesObject::test_object(&host).to_val()]),
            ("map_len", wasm_module_calling_map_len(), vec![MapObject::test_object(&host).to_val()]),
            ("obj_cmp", wasm_module_calling_obj_cmp(), vec![vec, U64Object::test_object(&host).to_val()]),
            ("get_ledger_version", wasm_module_calling_get_ledger_version(), vec![]),
        ];
        for (name, wasm, args) in passing {
            assert_eq!(run(wasm, &host, args)?, pass(), "{}", name);
        }
        // Without code in the test host, a call fails after the checks, with another error.
        let no_code: Vec<(&str, Vec<u8>, Vec<Val>)> = vec![
            (
                "u256_add",
                wasm_module_calling_u256_add(),
                vec![U256Val::test_val(), U256Object::test_object(&host).to_val()],
            ),
            (
                "verify_sig_ed25519",
                wasm_module_calling_verify_sig_ed25519(),
                vec![
                    BytesObject::test_object(&host).to_val(),
                    BytesObject::test_object(&host).to_val(),
                    BytesObject::test_object_with_initial_length(&host, 64).to_val(),
                ],
            ),
            (
                "echo_all_scalars",
                wasm_module_calling_echo_all_scalars(),
                vec![
                    Bool::test_val(),
                    Void::test_val(),
                    Error::test_val(),
                    I32Val::test_val(),
                    U32Val::test_val(),
                    Symbol::test_val(),
                    U64Val::test_val(),
                    I64Val::test_val(),
                ],
            ),
            (
                "put_contract_data",
                wasm_module_calling_put_contract_data(),
                vec![Val::test_val(), Val::test_val(), StorageType::test_val()],
            ),
        ];
        for (name, wasm, args) in no_code {
            let e = run(wasm, &host, args).unwrap_err();
            assert!(e.is(ScErrorType::Context, ScErrorCode::InternalError), "{}: {:?}", name, e);
        }
        Ok(())
    }

    #[test]
    fn functions_outside_the_protocol_have_a_builder_but_cannot_be_linked() {
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let e = run(wasm_module_calling_timepoint_now(), &host, vec![]).unwrap_err();
        assert!(e.is(ScErrorType::WasmVm, ScErrorCode::MissingValue), "{:?}", e);
        let e = run(wasm_module_calling_get_current_call_stack(), &host, vec![]).unwrap_err();
        assert!(e.is(ScErrorType::WasmVm, ScErrorCode::MissingValue), "{:?}", e);
    }

    #[test]
    fn the_interface_has_no_type_the_host_cannot_check() {
        assert_eq!(HOST_INTERFACE.unknown_types(), Vec::<(&str, &str)>::new());
    }
}
