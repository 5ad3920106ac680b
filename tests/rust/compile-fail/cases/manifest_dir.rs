// A relative path needs CARGO_MANIFEST_DIR; an absolute one does not.
//@ unset-env CARGO_MANIFEST_DIR

kavrin_env_macros::generate_call_macro_with_all_host_functions!("good.json");
kavrin_env_macros::generate_call_macro_with_all_host_functions!("/nonexistent/env.json");

//~ ERROR 4:1: proc macro panicked
//~ HELP message: CARGO_MANIFEST_DIR environment variable is required to be set: NotPresent
//~ ERROR 5:65: error reading file '/nonexistent/env.json': No such file or directory (os error 2)
