//! What the macro expanded at compile time, checked by the running program:
//! the version, its 12-byte XDR meta entry, and the length the type declares.

use kem_meta_consts_tests as meta;

/// The length of an array as its type states it, not as counted at run time.
fn declared_len<const N: usize>(_: &[u8; N]) -> usize {
    N
}

struct Case {
    name: &'static str,
    version: u64,
    xdr: &'static [u8],
    declared_len: usize,
    expected_version: u64,
    expected_xdr: [u8; 12],
}

fn cases() -> Vec<Case> {
    vec![
        Case {
            name: "plain",
            version: meta::INTERFACE_VERSION,
            xdr: &meta::XDR,
            declared_len: declared_len(&meta::XDR),
            expected_version: 90194313216,
            expected_xdr: [0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00],
        },
        Case {
            name: "last_pre_release",
            version: meta::last_pre_release::INTERFACE_VERSION,
            xdr: &meta::last_pre_release::XDR,
            declared_len: declared_len(&meta::last_pre_release::XDR),
            expected_version: 94489280511,
            expected_xdr: [0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0xFF, 0xFF, 0xFF, 0xFF],
        },
        Case {
            name: "binary_and_suffixed",
            version: meta::binary_and_suffixed::INTERFACE_VERSION,
            xdr: &meta::binary_and_suffixed::XDR,
            declared_len: declared_len(&meta::binary_and_suffixed::XDR),
            expected_version: 90194313223,
            expected_xdr: [0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x07],
        },
        Case {
            name: "forwarded",
            version: meta::forwarded::INTERFACE_VERSION,
            xdr: &meta::forwarded::XDR,
            declared_len: declared_len(&meta::forwarded::XDR),
            expected_version: 90194313728,
            expected_xdr: [0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x02, 0x00],
        },
    ]
}

#[test]
fn versions_and_their_xdr_entries() {
    for c in cases() {
        assert_eq!(c.version, c.expected_version, "{}", c.name);
        assert_eq!(c.xdr, &c.expected_xdr[..], "{}", c.name);
        assert_eq!(c.declared_len, 12, "{}", c.name);
    }
}

#[test]
fn the_entry_is_the_version_in_xdr() {
    for c in cases() {
        assert_eq!(c.xdr.len(), 12, "{}", c.name);
        let mut kind = [0u8; 4];
        let mut version = [0u8; 8];
        kind.copy_from_slice(&c.xdr[..4]);
        version.copy_from_slice(&c.xdr[4..]);
        assert_eq!(i32::from_be_bytes(kind), 0, "{}: the interface-version kind", c.name);
        assert_eq!(u64::from_be_bytes(version), c.version, "{}", c.name);
        assert_eq!(c.version >> 32, 21, "{}: the protocol", c.name);
    }
}

// The constants are usable where only constants are: their types and values
// are fixed when the crate compiles.
const _: () = assert!(meta::INTERFACE_VERSION == 21 << 32);
const _: [u8; 12] = meta::XDR;
static ENTRY: [u8; 12] = meta::last_pre_release::XDR;

#[test]
fn usable_in_constant_contexts() {
    assert_eq!(ENTRY[8..], [0xFF; 4]);
}
