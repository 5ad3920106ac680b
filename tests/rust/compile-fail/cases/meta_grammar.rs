// `ledger_protocol_version: P, pre_release_version: R,` and nothing else.

kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0);
kavrin_env_macros::generate_env_meta_consts!();
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version = 21, pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21; pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: "21", pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: -21, pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(21, pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(fn: 21, pre_release_version: 0,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 18446744073709551616,);
kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0, extra);

//~ ERROR 3:1: unexpected end of input, expected `,`
//~ ERROR 4:1: unexpected end of input, expected identifier
//~ ERROR 5:1: unexpected end of input, expected `:`
//~ ERROR 6:70: expected `:`
//~ ERROR 7:73: expected `,`
//~ ERROR 8:71: expected integer literal
//~ ERROR 9:72: invalid digit found in string
//~ ERROR 10:46: expected identifier
//~ ERROR 11:46: expected identifier, found keyword `fn`
//~ ERROR 12:96: number too large to fit in target type
//~ ERROR 13:99: unexpected token
