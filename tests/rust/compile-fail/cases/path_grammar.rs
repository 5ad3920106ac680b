// The input of the file-reading macros is exactly one string literal.

kavrin_env_macros::generate_call_macro_with_all_host_functions!();
kavrin_env_macros::generate_synth_wasm_expr_type!();
kavrin_env_macros::generate_synth_dispatch_host_fn_tests!();
kavrin_env_macros::generate_linear_memory_host_fn_tests!();
kavrin_env_macros::generate_call_macro_with_all_host_functions!("good.json",);
kavrin_env_macros::generate_call_macro_with_all_host_functions!("good.json" "good.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!(b"good.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!(42);
kavrin_env_macros::generate_call_macro_with_all_host_functions!(good);
kavrin_env_macros::generate_call_macro_with_all_host_functions!(("good.json"));

//~ ERROR 3:1: unexpected end of input, expected string literal
//~ ERROR 4:1: unexpected end of input, expected string literal
//~ ERROR 5:1: unexpected end of input, expected string literal
//~ ERROR 6:1: unexpected end of input, expected string literal
//~ ERROR 7:76: unexpected token
//~ ERROR 8:77: unexpected token
//~ ERROR 9:65: expected string literal
//~ ERROR 10:65: expected string literal
//~ ERROR 11:65: expected string literal
//~ ERROR 12:65: expected string literal
