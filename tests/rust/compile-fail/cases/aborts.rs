// Broken preconditions abort the expansion; rustc shows the message.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("not-valid.json");

//~ ERROR 3:1: proc macro panicked
//~ HELP message: `"not valid"` is not a valid identifier
