//! The interface version constants as host packages expand them: for the
//! release and for pre-releases, with the numbers written in any form an
//! integer literal may take, directly or through a `macro_rules!` fragment.

kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 21, pre_release_version: 0,);

pub mod last_pre_release {
    kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 0x15, pre_release_version: 0xFFFF_FFFF,);
}

pub mod binary_and_suffixed {
    kavrin_env_macros::generate_env_meta_consts!(ledger_protocol_version: 0b1_0101, pre_release_version: 7u32,);
}

macro_rules! meta_consts_for {
    ($protocol:literal, $pre_release:literal) => {
        kavrin_env_macros::generate_env_meta_consts!(
            ledger_protocol_version: $protocol,
            pre_release_version: $pre_release,
        );
    };
}

pub mod forwarded {
    meta_consts_for!(21u32, 0o1_000);
}
