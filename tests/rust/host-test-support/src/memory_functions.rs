//! The code of the host functions that exchange data with the calling
//! contract through its linear memory.
//!
//! Each reads everything it needs from memory before it judges what it read,
//! as a host that copies its inputs out first does: an access past the end of
//! memory is (`WasmVm`, `IndexBounds`) whatever else is wrong, a range of an
//! object that is too short (`Object`, `IndexBounds`), a word that is no value
//! or a key that is no symbol (`Value`, `InvalidInput`).

use crate::error::{err, HostError, ScErrorCode, ScErrorType};
use crate::host::CallContext;
use crate::object::{HostObject, SCSYMBOL_LIMIT};
use crate::val::*;
use crate::vm::LinearMemory;
use kavrin_env_common::Symbol as SmallSymbol;
use std::cmp::Ordering;

fn typed<T: TryFrom<Val, Error = ConversionError>>(ctx: &CallContext<'_>, i: usize) -> Result<T, HostError> {
    Ok(T::try_from(ctx.val(i)?)?)
}

fn void() -> u64 {
    Val::VOID.get_payload()
}

/// A slice word: the address in the low 32 bits, the length in the high 32.
fn read_slices(memory: &LinearMemory, pos: u32, count: u32) -> Result<Vec<(u32, u32)>, HostError> {
    memory.read(pos, count.checked_mul(8).ok_or_else(too_many_slices)?)?;
    (0..count).map(|i| memory.read_u64(pos + 8 * i).map(|word| (word as u32, (word >> 32) as u32))).collect()
}

fn too_many_slices() -> HostError {
    err(ScErrorType::WasmVm, ScErrorCode::IndexBounds, "more slices than linear memory can hold")
}

/// The bytes of every slice at `pos`.
fn read_keys(memory: &LinearMemory, pos: u32, count: u32) -> Result<Vec<Vec<u8>>, HostError> {
    read_slices(memory, pos, count)?.into_iter().map(|(addr, len)| memory.read(addr, len).map(<[u8]>::to_vec)).collect()
}

fn symbol_error(bytes: &[u8], why: &str) -> HostError {
    err(
        ScErrorType::Value,
        ScErrorCode::InvalidInput,
        format!("{:?} is no symbol: {}", String::from_utf8_lossy(bytes), why),
    )
}

fn check_symbol(bytes: &[u8]) -> Result<(), HostError> {
    if bytes.len() > SCSYMBOL_LIMIT {
        return Err(symbol_error(bytes, &format!("longer than {} characters", SCSYMBOL_LIMIT)));
    }
    if let Some(c) = bytes.iter().find(|c| !SmallSymbol::is_symbol_char(**c as char)) {
        return Err(symbol_error(bytes, &format!("it holds the byte {:#04x}", c)));
    }
    Ok(())
}

/// A symbol value: small when it fits, else an object.
fn symbol_val(ctx: &CallContext<'_>, bytes: Vec<u8>) -> Result<Val, HostError> {
    check_symbol(&bytes)?;
    if bytes.len() <= SmallSymbol::MAX_LEN {
        let text = std::str::from_utf8(&bytes).expect("symbol characters are ASCII");
        return Ok(SymbolSmall::try_from_str(text)?.to_val());
    }
    ctx.host().add_object(HostObject::Symbol(bytes))
}

/// Value words, every object among them live.
fn read_live_vals(ctx: &mut CallContext<'_>, pos: u32, count: u32) -> Result<Vec<Val>, HostError> {
    let vals = ctx.memory().read_vals(pos, count)?;
    for v in &vals {
        ctx.host().check_val(*v)?;
    }
    Ok(vals)
}

/// The range `pos..pos + len` of an object of `size` bytes.
fn object_range(size: usize, pos: u32, len: u32) -> Result<std::ops::Range<usize>, HostError> {
    let end = u64::from(pos) + u64::from(len);
    if end > size as u64 {
        return Err(err(
            ScErrorType::Object,
            ScErrorCode::IndexBounds,
            format!("{} bytes at {} of an object of {}", len, pos, size),
        ));
    }
    Ok(pos as usize..end as usize)
}

pub(crate) fn map_new_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (keys_pos, vals_pos, len) = (ctx.u32(0)?, ctx.u32(1)?, ctx.u32(2)?);
    let keys = read_keys(ctx.memory(), keys_pos, len)?;
    let vals = read_live_vals(ctx, vals_pos, len)?;
    let keys = keys.into_iter().map(|k| symbol_val(ctx, k)).collect::<Result<Vec<_>, _>>()?;
    for pair in keys.windows(2) {
        if ctx.host().compare(pair[0], pair[1])? != Ordering::Less {
            return Err(err(
                ScErrorType::Object,
                ScErrorCode::InvalidInput,
                format!("map keys out of order: {:?} before {:?}", pair[0], pair[1]),
            ));
        }
    }
    let entries = keys.into_iter().zip(vals).collect();
    Ok(ctx.host().add_object(HostObject::Map(entries))?.get_payload())
}

pub(crate) fn map_unpack_to_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let map: MapObject = typed(ctx, 0)?;
    let (keys_pos, vals_pos, len) = (ctx.u32(1)?, ctx.u32(2)?, ctx.u32(3)?);
    let keys = read_keys(ctx.memory(), keys_pos, len)?;
    let entries = ctx.host().map_of(map)?;
    if entries.len() != len as usize {
        return Err(err(
            ScErrorType::Object,
            ScErrorCode::UnexpectedSize,
            format!("{} keys for a map of {}", len, entries.len()),
        ));
    }
    for (key, (map_key, _)) in keys.iter().zip(&entries) {
        if ctx.host().symbol_of(Symbol::try_from(*map_key)?)? != *key {
            return Err(err(
                ScErrorType::Object,
                ScErrorCode::InvalidInput,
                format!("the key {:?} is not the map's key {:?}", String::from_utf8_lossy(key), map_key),
            ));
        }
    }
    let vals: Vec<Val> = entries.into_iter().map(|(_, v)| v).collect();
    ctx.memory().write_vals(vals_pos, &vals)?;
    Ok(void())
}

pub(crate) fn vec_new_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (vals_pos, len) = (ctx.u32(0)?, ctx.u32(1)?);
    let vals = read_live_vals(ctx, vals_pos, len)?;
    Ok(ctx.host().add_object(HostObject::Vec(vals))?.get_payload())
}

pub(crate) fn vec_unpack_to_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let vec: VecObject = typed(ctx, 0)?;
    let (vals_pos, len) = (ctx.u32(1)?, ctx.u32(2)?);
    let vals = ctx.host().vec_of(vec)?;
    if vals.len() != len as usize {
        return Err(err(
            ScErrorType::Object,
            ScErrorCode::UnexpectedSize,
            format!("a length of {} for a vector of {}", len, vals.len()),
        ));
    }
    ctx.memory().write_vals(vals_pos, &vals)?;
    Ok(void())
}

pub(crate) fn symbol_index_in_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let sym: Symbol = typed(ctx, 0)?;
    let (slices_pos, len) = (ctx.u32(1)?, ctx.u32(2)?);
    let keys = read_keys(ctx.memory(), slices_pos, len)?;
    let wanted = ctx.host().symbol_of(sym)?;
    match keys.iter().position(|k| *k == wanted) {
        Some(i) => Ok(U32Val::from(i as u32).to_val().get_payload()),
        None => Err(err(
            ScErrorType::Object,
            ScErrorCode::MissingValue,
            format!("{:?} is none of the {} symbols", String::from_utf8_lossy(&wanted), len),
        )),
    }
}

pub(crate) fn string_new_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (pos, len) = (ctx.u32(0)?, ctx.u32(1)?);
    let bytes = ctx.memory().read(pos, len)?.to_vec();
    Ok(ctx.host().add_object(HostObject::String(bytes))?.get_payload())
}

pub(crate) fn symbol_new_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (pos, len) = (ctx.u32(0)?, ctx.u32(1)?);
    let bytes = ctx.memory().read(pos, len)?.to_vec();
    check_symbol(&bytes)?;
    // Declared to give an object, so never a small symbol.
    Ok(ctx.host().add_object(HostObject::Symbol(bytes))?.get_payload())
}

pub(crate) fn bytes_copy_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let b: BytesObject = typed(ctx, 0)?;
    let (b_pos, lm_pos, len) = (ctx.u32(1)?, ctx.u32(2)?, ctx.u32(3)?);
    let mut bytes = ctx.host().bytes_of(b)?;
    let data = ctx.memory().read(lm_pos, len)?.to_vec();
    // The copy may grow the object, but not leave a gap in it.
    object_range(bytes.len(), b_pos, 0)?;
    let end = b_pos as usize + data.len();
    if bytes.len() < end {
        bytes.resize(end, 0);
    }
    bytes[b_pos as usize..end].copy_from_slice(&data);
    Ok(ctx.host().add_object(HostObject::Bytes(bytes))?.get_payload())
}

/// Copies `len` bytes of an object from `pos` to linear memory at `lm_pos`.
fn copy_to_linear_memory(ctx: &mut CallContext<'_>, bytes: Vec<u8>) -> Result<u64, HostError> {
    let (pos, lm_pos, len) = (ctx.u32(1)?, ctx.u32(2)?, ctx.u32(3)?);
    let range = object_range(bytes.len(), pos, len)?;
    ctx.memory().write(lm_pos, &bytes[range])?;
    Ok(void())
}

pub(crate) fn bytes_copy_to_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let bytes = ctx.host().bytes_of(typed(ctx, 0)?)?;
    copy_to_linear_memory(ctx, bytes)
}

pub(crate) fn string_copy_to_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let bytes = ctx.host().string_of(typed(ctx, 0)?)?;
    copy_to_linear_memory(ctx, bytes)
}

pub(crate) fn symbol_copy_to_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let s: SymbolObject = typed(ctx, 0)?;
    let bytes = ctx.host().symbol_of(Symbol::try_from(s.to_val())?)?;
    copy_to_linear_memory(ctx, bytes)
}

/// A message and a run of values; kept as a diagnostic when the host debugs.
pub(crate) fn log_from_linear_memory(ctx: &mut CallContext<'_>) -> Result<u64, HostError> {
    let (msg_pos, msg_len, vals_pos, vals_len) = (ctx.u32(0)?, ctx.u32(1)?, ctx.u32(2)?, ctx.u32(3)?);
    let message = String::from_utf8_lossy(ctx.memory().read(msg_pos, msg_len)?).into_owned();
    let vals = read_live_vals(ctx, vals_pos, vals_len)?;
    ctx.host().log(message, vals);
    Ok(void())
}
