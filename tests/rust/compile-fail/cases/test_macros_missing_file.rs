// The test macros run every generator and put each one's answer in its own
// place. The generators of this version that are not built yet say so at the
// invocation; the path grammar is still checked first.

kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("missing.json"); // 3 equal errors, shown once
kavrin_env_macros::generate_linear_memory_host_fn_tests!("missing.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("missing.json");
kavrin_env_macros::generate_linear_memory_host_fn_tests!(b"missing.json");

//~ ERROR 5:59: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 6:58: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 7:1: `synth_wasm_expr_type::generate` is not built yet in this version of kavrin-env-macros
//~ ERROR 8:58: expected string literal
