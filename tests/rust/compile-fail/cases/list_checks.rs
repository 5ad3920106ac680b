// The three checks of the host-function list, each at the path literal.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("unexpected-export.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("duplicate-export.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!(
    "too-many.json"
);

//~ ERROR 3:65: unexpected host function export-name in 'unexpected-export.json': m.f uses '0' but expected '_'
//~ ERROR 4:65: duplicate host function export-name in 'duplicate-export.json': 'x._' used by both 'b.g' and 'a.f'
//~ ERROR 6:5: too many functions in module 'big' in 'too-many.json': have 4033, limit is 4032
