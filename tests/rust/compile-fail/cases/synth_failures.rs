// The expression synthesizer reports a file it cannot parse at the path
// literal, and stops at a type name that makes no identifier.

kavrin_env_macros::generate_synth_wasm_expr_type!("trailing-comma.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("spaced-type.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("path-type.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("good.json",);

//~ ERROR 4:51: error parsing file 'trailing-comma.json': trailing comma at line 1 column 115
//~ ERROR 5:1: proc macro panicked
//~ HELP message: `"ExprU32 Val"` is not a valid identifier
//~ ERROR 6:1: proc macro panicked
//~ HELP message: `"Exprenv::Val"` is not a valid identifier
//~ ERROR 7:62: unexpected token
