//! The interface version this host implements, as a number and as its
//! XDR-encoded environment meta entry.

kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0,);

fn hex(bytes: &[u8]) -> String {
    bytes.iter().map(|b| format!("{:02X}", b)).collect::<Vec<_>>().join(" ")
}

pub fn print_interface_version() {
    println!(
        "interface version {} (protocol {}, pre-release {})",
        INTERFACE_VERSION,
        INTERFACE_VERSION >> 32,
        INTERFACE_VERSION & 0xFFFF_FFFF
    );
    println!("XDR meta entry ({} bytes): {}", XDR.len(), hex(&XDR));
    println!();
}
