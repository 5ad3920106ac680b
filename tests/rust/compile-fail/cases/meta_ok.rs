// Accepted shapes of the version input: each expands to the two constants,
// whose values the compiler checks here.

mod plain {
    kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0,);
    const _: () = assert!(INTERFACE_VERSION == 90194313216);
    const _: [u8; 12] = XDR;
}
mod written_otherwise {
    kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 0x15, pre_release_version: 4_294_967_295u64,);
    const _: () = assert!(INTERFACE_VERSION == 94489280511);
    const _: () = assert!(XDR[7] == 0x15 && XDR[8] == 0xFF && XDR[11] == 0xFF);
}
mod suffixed {
    kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21u32, pre_release_version: 7,);
    const _: () = assert!(INTERFACE_VERSION == 21 << 32 | 7);
    const _: () = assert!(XDR.len() == 12 && XDR[11] == 7);
}
