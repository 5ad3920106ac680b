// The test macros run every generator and put each one's answer in its own
// place. The generators of this version that are not built yet say so at the
// invocation; the path grammar is still checked first.

kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("missing.json");
kavrin_env_macros::generate_linear_memory_host_fn_tests!("missing.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("missing.json");
kavrin_env_macros::generate_linear_memory_host_fn_tests!(b"missing.json");

//~ ERROR 5:1: `generate_wasm_module_calling_host_functions` is not built yet in this version of kavrin-env-macros
//~ ERROR 5:1: `generate_hostfn_call_with_wrong_types` is not built yet in this version of kavrin-env-macros
//~ ERROR 5:1: `generate_hostfn_call_with_invalid_obj_handles` is not built yet in this version of kavrin-env-macros
//~ ERROR 6:1: `generate_wasm_module_with_preloaded_linear_memory` is not built yet in this version of kavrin-env-macros
//~ ERROR 6:1: `generate_tests_for_malformed_key_slices` is not built yet in this version of kavrin-env-macros
//~ ERROR 6:1: `generate_tests_for_malformed_val_data` is not built yet in this version of kavrin-env-macros
//~ ERROR 6:1: `generate_tests_for_bytes` is not built yet in this version of kavrin-env-macros
//~ ERROR 7:51: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 8:58: expected string literal
