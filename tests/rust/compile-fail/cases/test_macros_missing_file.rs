// The test macros put each generator's error in its own place: the dispatch
// tests read the file three times, the linear-memory tests once (their other
// tests are #[test] items, which a non-test build drops).

kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("missing.json");
kavrin_env_macros::generate_linear_memory_host_fn_tests!("missing.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("missing.json");

//~ ERROR 5:59: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 5:59: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 5:59: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 6:58: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 7:51: error reading file 'missing.json': No such file or directory (os error 2)
