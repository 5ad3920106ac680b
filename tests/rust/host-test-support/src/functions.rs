//! The host functions this test host has code for. A function of the
//! interface gets the code of the entry of its name only when its declared
//! signature is the entry's; every other one passes the argument checks and
//! then fails as having no code. More entries go in `BUILTINS`.

use crate::error::{err, HostError, ScErrorCode, ScErrorType};
use crate::host::{CallContext, HostFn};
use crate::interface::FunctionDecl;
use crate::memory_functions as m;
use crate::object::{HostObject, HostVec, ScBytes};
use crate::val::*;
use std::cmp::Ordering;

struct Builtin {
    name: &'static str,
    args: &'static [&'static str],
    ret: &'static str,
    code: HostFn,
}

const BUILTINS: &[Builtin] = &[
    Builtin { name: "get_ledger_version", args: &[], ret: "U32Val", code: get_ledger_version },
    Builtin { name: "obj_cmp", args: &["Val", "Val"], ret: "i64", code: obj_cmp },
    Builtin { name: "vec_new", args: &[], ret: "VecObject", code: vec_new },
    Builtin { name: "vec_len", args: &["VecObject"], ret: "U32Val", code: vec_len },
    Builtin { name: "vec_get", args: &["VecObject", "U32Val"], ret: "Val", code: vec_get },
    Builtin { name: "map_new", args: &[], ret: "MapObject", code: map_new },
    Builtin { name: "map_len", args: &["MapObject"], ret: "U32Val", code: map_len },
    Builtin { name: "bytes_new", args: &[], ret: "BytesObject", code: bytes_new },
    Builtin { name: "bytes_len", args: &["BytesObject"], ret: "U32Val", code: bytes_len },
    Builtin { name: "string_len", args: &["StringObject"], ret: "U32Val", code: string_len },
    Builtin { name: "symbol_len", args: &["SymbolObject"], ret: "U32Val", code: symbol_len },
    Builtin {
        name: "bytes_new_from_linear_memory",
        args: &["U32Val", "U32Val"],
        ret: "BytesObject",
        code: bytes_new_from_linear_memory,
    },
    Builtin {
        name: "string_new_from_linear_memory",
        args: &["U32Val", "U32Val"],
        ret: "StringObject",
        code: m::string_new_from_linear_memory,
    },
    Builtin {
        name: "symbol_new_from_linear_memory",
        args: &["U32Val", "U32Val"],
        ret: "SymbolObject",
        code: m::symbol_new_from_linear_memory,
    },
    Builtin {
        name: "bytes_copy_from_linear_memory",
        args: &["BytesObject", "U32Val", "U32Val", "U32Val"],
        ret: "BytesObject",
        code: m::bytes_copy_from_linear_memory,
    },
    Builtin {
        name: "bytes_copy_to_linear_memory",
        args: &["BytesObject", "U32Val", "U32Val", "U32Val"],
        ret: "Void",
        code: m::bytes_copy_to_linear_memory,
    },
    Builtin {
        name: "string_copy_to_linear_memory",
        args: &["StringObject", "U32Val", "U32Val", "U32Val"],
        ret: "Void",
        code: m::string_copy_to_linear_memory,
    },
    Builtin {
        name: "symbol_copy_to_linear_memory",
        args: &["SymbolObject", "U32Val", "U32Val", "U32Val"],
        ret: "Void",
        code: m::symbol_copy_to_linear_memory,
    },
    Builtin {
        name: "map_new_from_linear_memory",
        args: &["U32Val", "U32Val", "U32Val"],
        ret: "MapObject",
        code: m::map_new_from_linear_memory,
    },
    Builtin {
        name: "map_unpack_to_linear_memory",
        args: &["MapObject", "U32Val", "U32Val", "U32Val"],
        ret: "Void",
        code: m::map_unpack_to_linear_memory,
    },
    Builtin {
        name: "vec_new_from_linear_memory",
        args: &["U32Val", "U32Val"],
        ret: "VecObject",
        code: m::vec_new_from_linear_memory,
    },
    Builtin {
        name: "vec_unpack_to_linear_memory",
        args: &["VecObject", "U32Val", "U32Val"],
        ret: "Void",
        code: m::vec_unpack_to_linear_memory,
    },
    Builtin {
        name: "symbol_index_in_linear_memory",
        args: &["Symbol", "U32Val", "U32Val"],
        ret: "U32Val",
        code: m::symbol_index_in_linear_memory,
    },
    Builtin {
        name: "log_from_linear_memory",
        args: &["U32Val", "U32Val", "U32Val", "U32Val"],
        ret: "Void",
        code: m::log_from_linear_memory,
    },
];

/// The code for a declared function, if there is an entry of its name and signature.
pub(crate) fn builtin(decl: &FunctionDecl) -> Option<HostFn> {
    BUILTINS
        .iter()
        .find(|b| {
            b.name == decl.name
                && b.ret == decl.ret
                && b.args.len() == decl.args.len()
                && b.args.iter().zip(decl.args).all(|(t, a)| *t == a.ty)
        })
        .map(|b| b.code)
}

fn u32_val(n: usize) -> Result<u64, HostError> {
    let n = u32::try_from(n).map_err(|_| err(ScErrorType::Value, ScErrorCode::ExceededLimit, "a length beyond u32"))?;
    Ok(U32Val::from(n).to_val().get_payload())
}

fn typed<T: TryFrom<Val, Error = ConversionError>>(ctx: &CallContext<'_>, i: usize) -> Result<T, HostError> {
    Ok(T::try_from(ctx.val(i)?)?)
}

fn get_ledger_version(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    Ok(U32Val::from(ctx.host().get_ledger_protocol_version()?).to_val().get_payload())
}

fn obj_cmp(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let order = ctx.host().compare(ctx.val(0)?, ctx.val(1)?)?;
    Ok(match order {
        Ordering::Less => -1i64,
        Ordering::Equal => 0,
        Ordering::Greater => 1,
    } as u64)
}

fn vec_new(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    Ok(ctx.host().add_host_object(HostVec::default())?.to_val().get_payload())
}

fn vec_len(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    u32_val(ctx.host().vec_of(typed(ctx, 0)?)?.len())
}

fn vec_get(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let v = ctx.host().vec_of(typed(ctx, 0)?)?;
    let i = ctx.u32(1)?;
    v.get(i as usize).map(|x| x.get_payload()).ok_or_else(|| {
        err(ScErrorType::Object, ScErrorCode::IndexBounds, format!("index {} of a vector of {}", i, v.len()))
    })
}

fn map_new(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    Ok(ctx.host().add_object(HostObject::Map(Vec::new()))?.get_payload())
}

fn map_len(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    u32_val(ctx.host().map_of(typed(ctx, 0)?)?.len())
}

fn bytes_new(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    Ok(ctx.host().add_host_object(ScBytes::default())?.to_val().get_payload())
}

fn bytes_len(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    u32_val(ctx.host().bytes_of(typed(ctx, 0)?)?.len())
}

fn string_len(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    u32_val(ctx.host().string_of(typed(ctx, 0)?)?.len())
}

fn symbol_len(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let s: SymbolObject = typed(ctx, 0)?;
    u32_val(ctx.host().symbol_of(Symbol::try_from(s.to_val())?)?.len())
}

fn bytes_new_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (pos, len) = (ctx.u32(0)?, ctx.u32(1)?);
    let bytes = ctx.memory().read(pos, len)?.to_vec();
    Ok(ctx.host().add_host_object(ScBytes(bytes))?.to_val().get_payload())
}
