//! A file in which one function is the first of several argument types, so
//! that its later tests take the type into their names, with the edge cases
//! of the invalid-handle tests beside it.

#![allow(dead_code, non_snake_case, unused_comparisons)]

use kem_host_test_support::*;

kavrin_env_macros::generate_call_macro_with_all_host_functions!("tests/chosen-twice.json");
call_macro_with_all_host_functions! { host_interface }
kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("tests/chosen-twice.json");

type GeneratedTest = fn() -> Result<(), HostError>;

#[test]
fn one_function_chosen_for_three_types_gives_three_tests() {
    // Bool, U32Val and Void all choose `scalars`, in this byte order of the types.
    let tests: [GeneratedTest; 3] = [
        dispatch_with_wrong_arg_type_scalars,
        dispatch_with_wrong_arg_type_scalars_U32Val,
        dispatch_with_wrong_arg_type_scalars_Void,
    ];
    let (results, reports) = collect_observations(|| tests.iter().map(|t| t()).collect::<Vec<_>>());
    assert!(results.iter().all(Result::is_ok), "{:?}", results);
    // A wrong value for each kind that is neither the type nor related to it.
    let calls: Vec<usize> = reports
        .iter()
        .map(|r| r.observations.iter().filter(|o| matches!(o, Observation::ContractCall { .. })).count())
        .collect();
    assert_eq!(calls, [35, 35, 35]);
    // `Val` gives a test without calls, and the other kinds their own tests.
    let others: [GeneratedTest; 3] = [
        dispatch_with_wrong_arg_type_anything,
        dispatch_with_wrong_arg_type_verify_sig_ed25519,
        dispatch_with_wrong_arg_type_vec_len,
    ];
    let (_, reports) = collect_observations(|| others.iter().for_each(|t| t().unwrap()));
    assert_eq!(reports[0].observations, []);
}

#[test]
fn invalid_handles_of_the_edge_cases_are_all_there() {
    let tests: [GeneratedTest; 6] = [
        invalid_object_handle_verify_sig_ed25519_arg_0,
        invalid_object_handle_verify_sig_ed25519_arg_1,
        invalid_object_handle_verify_sig_ed25519_arg_2,
        invalid_object_handle_vec_len_arg_0,
        invalid_object_handle_recover_key_ecdsa_secp256k1_arg_0,
        invalid_object_handle_recover_key_ecdsa_secp256k1_arg_1,
    ];
    let (results, reports) = collect_observations(|| tests.iter().map(|t| t()).collect::<Vec<_>>());
    assert!(results.iter().all(Result::is_ok), "{:?}", results);
    // Each one call, refused by the checks before any code runs.
    for r in &reports {
        let refused = r.observations.iter().filter(|o| {
            matches!(o, Observation::HostFnCall { outcome: Err((ScErrorType::Value, ScErrorCode::InvalidInput)), .. })
        });
        assert_eq!(refused.count(), 1, "{:?}", r);
    }
}

#[test]
fn a_live_signature_of_64_bytes_passes_the_checks() -> Result<(), HostError> {
    let host = observe_host!(Host::test_host_with_recording_footprint());
    let contract = host.register_test_contract_wasm(&wasm_module_calling_recover_key_ecdsa_secp256k1());
    let sig: Vec<u8> = hex::FromHex::from_hex(
        b"90f27b8b488db00b00606796d2987f6a5f59ae62ea05effe84fef5b8b0e549984a691139ad57a3f0b906637673aa2f63d1f55cb1a69199d4009eea23ceaddc93",
    )
    .unwrap();
    assert_eq!(sig.len(), 64);
    let sig = host.add_host_object(ScBytes(sig))?;
    let args =
        HostVec::from_vec(vec![BytesObject::test_object(&host).to_val(), sig.to_val(), U32Val::from(0).to_val()])?;
    let args = host.add_host_object(args)?;
    let e = host.call(contract, Symbol::try_from_small_str("test")?, args).unwrap_err();
    assert!(e.is(ScErrorType::Context, ScErrorCode::InternalError), "{:?}", e);
    Ok(())
}
