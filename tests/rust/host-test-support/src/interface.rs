//! The host functions that a host offers, as the interface description file
//! declares them. `host_interface!` builds an [`Interface`] from the list
//! macro of that file, so the host checks calls against the same declarations
//! that the generated tests come from.

use crate::val::*;

/// Every module and host function of an interface description file.
#[derive(Debug)]
pub struct Interface {
    pub modules: &'static [ModuleDecl],
}

#[derive(Debug)]
pub struct ModuleDecl {
    pub name: &'static str,
    pub export: &'static str,
    pub functions: &'static [FunctionDecl],
}

#[derive(Debug)]
pub struct FunctionDecl {
    pub export: &'static str,
    pub name: &'static str,
    pub args: &'static [ArgDecl],
    pub ret: &'static str,
    pub min_protocol: Option<u32>,
    pub max_protocol: Option<u32>,
}

#[derive(Debug)]
pub struct ArgDecl {
    pub name: &'static str,
    pub ty: &'static str,
}

impl Interface {
    /// The function that a contract imports as `field` of `module`.
    pub fn find_import(&self, module: &str, field: &str) -> Option<&'static FunctionDecl> {
        let m: &'static ModuleDecl = self.modules.iter().find(|m| m.export == module)?;
        m.functions.iter().find(|f| f.export == field)
    }

    pub fn find(&self, name: &str) -> Option<&'static FunctionDecl> {
        self.functions().find(|f| f.name == name)
    }

    pub fn functions(&self) -> impl Iterator<Item = &'static FunctionDecl> {
        let modules: &'static [ModuleDecl] = self.modules;
        modules.iter().flat_map(|m| m.functions.iter())
    }

    /// The argument and result types that the host cannot check, with the
    /// function that names each; calls of those functions fail.
    pub fn unknown_types(&self) -> Vec<(&'static str, &'static str)> {
        let mut out = Vec::new();
        for f in self.functions() {
            for ty in f.args.iter().map(|a| a.ty).chain(std::iter::once(f.ret)) {
                if ValueType::from_name(ty).is_none() {
                    out.push((f.name, ty));
                }
            }
        }
        out
    }
}

impl FunctionDecl {
    /// Whether the function exists at this protocol version.
    pub fn in_protocol(&self, protocol: u32) -> bool {
        self.min_protocol.map_or(true, |lo| lo <= protocol) && self.max_protocol.map_or(true, |hi| protocol <= hi)
    }
}

/// What a declared argument or result type admits.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum ValueType {
    /// A value of one of these kinds: a type of the value-kind table, or one
    /// that is checked like them (`I64Val`).
    Kinds(&'static str, &'static [Tag]),
    /// A `U32Val` that names a storage type.
    StorageType,
    /// A plain 64-bit integer: any bits.
    Integer(&'static str),
}

impl ValueType {
    pub fn from_name(name: &str) -> Option<ValueType> {
        macro_rules! kinds {
            ($($t:ident)*) => {
                match name {
                    "Val" => return Some(ValueType::Kinds("Val", &Tag::ALL)),
                    $(stringify!($t) => return Some(ValueType::Kinds(stringify!($t), $t::TAGS)),)*
                    _ => {}
                }
            };
        }
        kinds!(
            Bool Void Error U32Val I32Val U64Small I64Small TimepointSmall DurationSmall U128Small I128Small
            U256Small I256Small SymbolSmall Symbol U64Val I64Val TimepointVal DurationVal U128Val I128Val U256Val
            I256Val U64Object I64Object TimepointObject DurationObject U128Object I128Object U256Object I256Object
            BytesObject StringObject SymbolObject VecObject MapObject AddressObject
        );
        match name {
            "StorageType" => Some(ValueType::StorageType),
            "u64" => Some(ValueType::Integer("u64")),
            "i64" => Some(ValueType::Integer("i64")),
            _ => None,
        }
    }

    /// Whether these 64 bits are admitted as this type.
    pub fn admits(self, payload: u64) -> bool {
        match self {
            ValueType::Integer(_) => true,
            ValueType::Kinds(_, tags) => Val::from_payload(payload).map_or(false, |v| tags.contains(&v.tag())),
            ValueType::StorageType => Val::from_payload(payload)
                .and_then(|v| U32Val::try_from(v).ok())
                .map_or(false, |v| u32::from(v) <= StorageType::Instance as u32),
        }
    }

    pub fn name(self) -> &'static str {
        match self {
            ValueType::Kinds(name, _) | ValueType::Integer(name) => name,
            ValueType::StorageType => "StorageType",
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::error::ScErrorType;

    #[test]
    fn types_admit_their_own_kinds_and_those_below_them() {
        let cases: &[(&str, Val, bool)] = &[
            ("U64Val", U64Small::test_val(), true),
            ("U64Val", U64Object::test_val(), true),
            ("U64Val", U128Small::test_val(), false),
            ("U64Small", U64Object::test_val(), false),
            ("U64Object", U64Val::test_val(), false),
            ("Symbol", SymbolObject::test_val(), true),
            ("SymbolSmall", Symbol::test_val(), true),
            ("Bool", Val::FALSE, true),
            ("Void", Val::FALSE, false),
            ("Val", AddressObject::test_val(), true),
            ("I64Val", I64Object::test_val(), true),
            ("I64Val", U64Small::test_val(), false),
            ("StorageType", StorageType::Instance.to_val(), true),
            ("StorageType", U32Val::from(3).to_val(), false),
            ("StorageType", I32Val::from(1).to_val(), false),
            // A contract's own error code is none of the host's, and still an error.
            ("Error", Error::new(ScErrorType::Contract, 12345).to_val(), true),
            ("Error", U32Val::from(12345).to_val(), false),
        ];
        for &(name, v, admitted) in cases {
            assert_eq!(ValueType::from_name(name).unwrap().admits(v.get_payload()), admitted, "{} {:?}", name, v);
        }
        // Integers take any bits; the kinds only well-formed values.
        assert!(ValueType::from_name("u64").unwrap().admits(i64::MAX as u64));
        assert!(!ValueType::from_name("Val").unwrap().admits(i64::MAX as u64));
        assert_eq!(ValueType::from_name("u128"), None);
        assert_eq!(ValueType::from_name("U32Val").unwrap().name(), "U32Val");
    }
}
