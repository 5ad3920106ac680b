// Broken preconditions abort the expansion; rustc shows the message.

kavrin_env_macros::generate_call_macro_with_all_host_functions!("not-valid.json");
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 4294967296,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 4294967296, pre_release_version: 4294967295,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 22, pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(pre_release_version: 0, ledger_protocol_version: 21,);

//~ ERROR 3:1: proc macro panicked
//~ HELP message: `"not valid"` is not a valid identifier
//~ ERROR 4:1: proc macro panicked
//~ HELP message: assertion failed: pre <= 0xffff_ffff
//~ ERROR 5:1: proc macro panicked
//~ HELP message: assertion failed: proto <= 0xffff_ffff
//~ ERROR 6:1: proc macro panicked
//~ HELP message: assertion `left == right` failed\n  left: 22\n right: 21
//~ ERROR 7:1: proc macro panicked
//~ HELP message: assertion `left == right` failed\n  left: "pre_release_version"\n right: "ledger_protocol_version"
