// Failures to read or parse the interface file are reported at the path literal,
// in the same words by every macro that reads it. (A crate has one list macro,
// whose stand-in on failure is defined once, so the others read the rest.)

kavrin_env_macros::generate_call_macro_with_all_host_functions!("missing.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("missing-export.json");
kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("trailing-comma.json");

//~ ERROR 5:65: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 6:51: error parsing file 'missing-export.json': missing field `export` at line 1 column 90
//~ ERROR 7:59: error parsing file 'trailing-comma.json': trailing comma at line 1 column 115
