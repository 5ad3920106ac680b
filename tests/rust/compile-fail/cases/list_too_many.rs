// A module past the export-name limit, at the path literal, wherever it stands.

kavrin_env_macros::generate_call_macro_with_all_host_functions!(
    "too-many.json"
);

//~ ERROR 4:5: too many functions in module 'big' in 'too-many.json': have 4033, limit is 4032
