// The same full export name twice in one file, at the path literal.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("duplicate-export.json");

//~ ERROR 3:65: duplicate host function export-name in 'duplicate-export.json': 'x._' used by both 'b.g' and 'a.f'
