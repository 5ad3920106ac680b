// Every macro that reads the file answers a missing one at the path literal,
// each test macro once per generator that reads it (rustc shows equal errors
// at one span once); the path grammar is still checked first.

kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("missing.json"); // 3 equal errors, shown once
kavrin_env_macros::generate_linear_memory_host_fn_tests!("missing.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("missing.json");
kavrin_env_macros::generate_linear_memory_host_fn_tests!(b"missing.json");

//~ ERROR 5:59: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 6:58: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 7:51: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 8:58: expected string literal
