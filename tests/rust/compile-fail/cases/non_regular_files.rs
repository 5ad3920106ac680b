// Only regular files are read, and a file is judged as it is read: a FIFO
// without a writer, an endless device and a huge file of NULs each end the
// build at once, at the path literal. (One list macro per crate: the other
// two are read by the other macros, in the same words.)

kavrin_env_macros::generate_call_macro_with_all_host_functions!("fifo.json");
kavrin_env_macros::generate_synth_wasm_expr_type!("/dev/zero");
kavrin_env_macros::generate_synth_dispatch_host_fn_tests!("sparse.json");

//~ ERROR 6:65: error reading file 'fifo.json': not a regular file but a FIFO
//~ ERROR 7:51: error reading file '/dev/zero': not a regular file but a character device
//~ ERROR 8:59: error parsing file 'sparse.json': expected value at line 1 column 1
