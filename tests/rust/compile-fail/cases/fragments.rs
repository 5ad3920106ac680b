// A path literal that reaches a macro through a `macro_rules!` fragment
// expands like a written one, and its errors point at the literal.

macro_rules! list_from_literal {
    ($p:literal) => {
        kavrin_env_macros::generate_call_macro_with_all_host_functions!($p);
    };
}
macro_rules! synth_from_literal {
    ($p:literal) => {
        kavrin_env_macros::generate_synth_wasm_expr_type!($p);
    };
}
macro_rules! synth_from_expr {
    ($p:expr) => {
        kavrin_env_macros::generate_synth_wasm_expr_type!($p);
    };
}
list_from_literal!("good.json");
synth_from_literal!("missing.json");
synth_from_expr!("missing.json");

//~ ERROR 20:21: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 21:18: error reading file 'missing.json': No such file or directory (os error 2)
