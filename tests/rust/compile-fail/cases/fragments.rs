// A path literal that reaches the macro through a `macro_rules!` fragment
// expands like a written one, and its errors point at the literal.

macro_rules! list_from_literal {
    ($p:literal) => {
        kavrin_env_macros::generate_call_macro_with_all_host_functions!($p);
    };
}
macro_rules! list_from_expr {
    ($p:expr) => {
        kavrin_env_macros::generate_call_macro_with_all_host_functions!($p);
    };
}
list_from_literal!("good.json");
list_from_literal!("missing.json");
list_from_expr!("missing.json");

//~ ERROR 15:20: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 16:17: error reading file 'missing.json': No such file or directory (os error 2)
