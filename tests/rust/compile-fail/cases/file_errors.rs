// Failures to read or parse the interface file are reported at the path literal.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("missing.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("missing-export.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("trailing-comma.json");

//~ ERROR 3:65: error reading file 'missing.json': No such file or directory (os error 2)
//~ ERROR 4:65: error parsing file 'missing-export.json': missing field `export` at line 1 column 90
//~ ERROR 5:65: error parsing file 'trailing-comma.json': trailing comma at line 1 column 115
