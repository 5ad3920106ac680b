// Only regular files are read, and a file is judged as it is read: a FIFO
// without a writer, an endless device and a huge file of NULs each end the
// build at once, at the path literal.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("fifo.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("/dev/zero");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("sparse.json");

//~ ERROR 5:65: error reading file 'fifo.json': not a regular file but a FIFO
//~ ERROR 6:65: error reading file '/dev/zero': not a regular file but a character device
//~ ERROR 7:65: error parsing file 'sparse.json': expected value at line 1 column 1
