// A module of exactly 4032 functions, exported in sequence, is accepted.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("at-limit.json");

