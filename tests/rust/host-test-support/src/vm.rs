//! Runs a contract's code: an instance of a decoded module with its own
//! linear memory, whose imports are the host functions of the interface.

use crate::error::{err, index_bounds, internal, invalid_input, HostError, ScErrorCode, ScErrorType};
use crate::host::Host;
use crate::interface::FunctionDecl;
use crate::val::Val;
use crate::wasm::{self, Instr, ValType, PAGE_SIZE};

/// The most pages an instance's memory may have.
pub const MAX_PAGES: u32 = 16;
const MAX_CALL_DEPTH: u32 = 64;

/// A contract's linear memory. Every access is bounds-checked: one that
/// reaches past the end fails with (`WasmVm`, `IndexBounds`).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct LinearMemory {
    bytes: Vec<u8>,
}

impl LinearMemory {
    pub fn with_pages(pages: u32) -> LinearMemory {
        LinearMemory { bytes: vec![0; pages as usize * PAGE_SIZE as usize] }
    }

    pub fn len(&self) -> u32 {
        self.bytes.len() as u32
    }

    pub fn is_empty(&self) -> bool {
        self.bytes.is_empty()
    }

    fn range(&self, pos: u32, len: u64) -> Result<std::ops::Range<usize>, HostError> {
        let end = u64::from(pos) + len;
        if end > self.bytes.len() as u64 {
            return Err(index_bounds(format!(
                "{} bytes at {} reach past the end of linear memory at {}",
                len,
                pos,
                self.bytes.len()
            )));
        }
        Ok(pos as usize..end as usize)
    }

    pub fn read(&self, pos: u32, len: u32) -> Result<&[u8], HostError> {
        let r = self.range(pos, u64::from(len))?;
        Ok(&self.bytes[r])
    }

    pub fn write(&mut self, pos: u32, data: &[u8]) -> Result<(), HostError> {
        let r = self.range(pos, data.len() as u64)?;
        self.bytes[r].copy_from_slice(data);
        Ok(())
    }

    pub fn fill(&mut self, pos: u32, byte: u8, len: u32) -> Result<(), HostError> {
        let r = self.range(pos, u64::from(len))?;
        self.bytes[r].iter_mut().for_each(|b| *b = byte);
        Ok(())
    }

    /// A little-endian 64-bit word, as wasm stores it.
    pub fn read_u64(&self, pos: u32) -> Result<u64, HostError> {
        let mut word = [0u8; 8];
        word.copy_from_slice(self.read(pos, 8)?);
        Ok(u64::from_le_bytes(word))
    }

    pub fn write_u64(&mut self, pos: u32, v: u64) -> Result<(), HostError> {
        self.write(pos, &v.to_le_bytes())
    }

    /// `count` words from `pos`, each read as a value; a word that is no
    /// value fails with (`Value`, `InvalidInput`).
    pub fn read_vals(&self, pos: u32, count: u32) -> Result<Vec<Val>, HostError> {
        self.range(pos, u64::from(count) * 8)?;
        (0..count)
            .map(|i| {
                let word = self.read_u64(pos + 8 * i)?;
                Val::from_payload(word)
                    .ok_or_else(|| invalid_input(format!("the word {:#x} at {} is no value", word, pos + 8 * i)))
            })
            .collect()
    }

    pub fn write_vals(&mut self, pos: u32, vals: &[Val]) -> Result<(), HostError> {
        self.range(pos, vals.len() as u64 * 8)?;
        for (i, v) in vals.iter().enumerate() {
            self.write_u64(pos + 8 * i as u32, v.get_payload())?;
        }
        Ok(())
    }
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Value {
    I32(i32),
    I64(i64),
}

/// One instantiation of a module: its imports bound, its memory fresh.
pub(crate) struct Instance<'h> {
    host: &'h Host,
    module: &'h wasm::Module,
    imports: Vec<&'static FunctionDecl>,
    memory: LinearMemory,
}

fn link_error(message: String) -> HostError {
    err(ScErrorType::WasmVm, ScErrorCode::MissingValue, message)
}

impl<'h> Instance<'h> {
    /// Binds every import to a host function that exists at the host's
    /// protocol version and takes as many values as the import passes.
    pub fn new(host: &'h Host, module: &'h wasm::Module) -> Result<Instance<'h>, HostError> {
        let protocol = host.get_ledger_protocol_version()?;
        let interface = host.interface().ok_or_else(|| {
            link_error("the host knows no host functions: make it with observe_host!, or give it an interface".into())
        })?;
        let mut imports = Vec::new();
        for i in &module.imports {
            let decl = interface
                .find_import(&i.module, &i.field)
                .ok_or_else(|| link_error(format!("no host function {}.{} to import", i.module, i.field)))?;
            if !decl.in_protocol(protocol) {
                return Err(link_error(format!("`{}` does not exist in protocol {}", decl.name, protocol)));
            }
            let ty = &module.types[i.type_index as usize];
            if ty.params != vec![ValType::I64; decl.args.len()] || ty.results != [ValType::I64] {
                return Err(err(
                    ScErrorType::WasmVm,
                    ScErrorCode::UnexpectedType,
                    format!(
                        "`{}` takes {} values and returns one, its import has the type {:?}",
                        decl.name,
                        decl.args.len(),
                        ty
                    ),
                ));
            }
            imports.push(decl);
        }
        let pages = module.memory_pages.unwrap_or(0);
        if pages > MAX_PAGES {
            return Err(err(
                ScErrorType::WasmVm,
                ScErrorCode::ExceededLimit,
                format!("a memory of {} pages, {} at most", pages, MAX_PAGES),
            ));
        }
        Ok(Instance { host, module, imports, memory: LinearMemory::with_pages(pages) })
    }

    pub fn invoke(&mut self, func: u32, args: &[Value]) -> Result<Vec<Value>, HostError> {
        self.invoke_at(func, args, 0)
    }

    fn invoke_at(&mut self, func: u32, args: &[Value], depth: u32) -> Result<Vec<Value>, HostError> {
        if depth > MAX_CALL_DEPTH {
            return Err(err(ScErrorType::WasmVm, ScErrorCode::ExceededLimit, "calls nested too deep"));
        }
        let n_imports = self.imports.len() as u32;
        if func < n_imports {
            let raw: Vec<u64> = args
                .iter()
                .map(|a| match *a {
                    Value::I64(v) => Ok(v as u64),
                    Value::I32(_) => Err(internal("an i32 passed to a host function")),
                })
                .collect::<Result<_, _>>()?;
            let decl = self.imports[func as usize];
            let result = self.host.dispatch(decl, &raw, &mut self.memory)?;
            return Ok(vec![Value::I64(result as i64)]);
        }
        let module = self.module;
        let f = module.funcs.get((func - n_imports) as usize).ok_or_else(|| internal("no such function"))?;
        let mut locals: Vec<Value> = args.to_vec();
        locals.extend(f.locals.iter().map(|t| match t {
            ValType::I32 => Value::I32(0),
            ValType::I64 => Value::I64(0),
        }));
        let mut stack: Vec<Value> = Vec::new();
        // The code was type-checked when the module was read: these only
        // guard against a fault of this interpreter.
        fn pop_i32(stack: &mut Vec<Value>) -> Result<i32, HostError> {
            match stack.pop() {
                Some(Value::I32(v)) => Ok(v),
                _ => Err(internal("operand is no i32")),
            }
        }
        fn pop_i64(stack: &mut Vec<Value>) -> Result<i64, HostError> {
            match stack.pop() {
                Some(Value::I64(v)) => Ok(v),
                _ => Err(internal("operand is no i64")),
            }
        }
        for instr in &f.code {
            self.host.as_budget().charge(1)?;
            match *instr {
                Instr::LocalGet(l) => stack.push(*locals.get(l as usize).ok_or_else(|| internal("no such local"))?),
                Instr::I32Const(v) => stack.push(Value::I32(v)),
                Instr::I64Const(v) => stack.push(Value::I64(v)),
                Instr::Drop => {
                    stack.pop().ok_or_else(|| internal("drop of an empty stack"))?;
                }
                Instr::Call(callee) => {
                    let n = module.func_type(callee).ok_or_else(|| internal("no such function"))?.params.len();
                    if stack.len() < n {
                        return Err(internal("too few operands for a call"));
                    }
                    let call_args = stack.split_off(stack.len() - n);
                    let results = self.invoke_at(callee, &call_args, depth + 1)?;
                    stack.extend(results);
                }
                Instr::MemoryFill => {
                    let len = pop_i32(&mut stack)? as u32;
                    let byte = pop_i32(&mut stack)? as u8;
                    let dest = pop_i32(&mut stack)? as u32;
                    self.memory.fill(dest, byte, len)?;
                }
                Instr::I64Store8 { offset, .. } => {
                    let v = pop_i64(&mut stack)?;
                    let addr = effective(pop_i32(&mut stack)?, offset, 1)?;
                    self.memory.write(addr, &[v as u8])?;
                }
                Instr::I64Store { offset, .. } => {
                    let v = pop_i64(&mut stack)?;
                    let addr = effective(pop_i32(&mut stack)?, offset, 8)?;
                    self.memory.write_u64(addr, v as u64)?;
                }
            }
        }
        Ok(stack)
    }
}

/// The address of an access: the operand read as unsigned, plus the offset.
fn effective(addr: i32, offset: u32, width: u32) -> Result<u32, HostError> {
    u32::try_from(u64::from(addr as u32) + u64::from(offset))
        .map_err(|_| index_bounds(format!("{} bytes at {} + {} lie past every memory", width, addr as u32, offset)))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn accesses_stop_at_the_end_of_the_page() {
        let mut m = LinearMemory::with_pages(1);
        assert_eq!(m.len(), 65536);
        m.fill(65280, 7, 256).unwrap();
        assert_eq!(m.read(65280, 256).unwrap(), &[7u8; 256][..]);
        m.write_u64(65528, 0x0102030405060708).unwrap();
        assert_eq!(m.read(65528, 1).unwrap(), &[8]);
        assert_eq!(m.read_u64(65528).unwrap(), 0x0102030405060708);
        let outside: Vec<Result<(), HostError>> = vec![
            m.read(65536, 32).map(drop),
            m.read(65505, 32).map(drop),
            m.read(65281, 256).map(drop),
            m.read(u32::MAX, 2).map(drop),
            m.write(65529, &[0; 8]),
            m.fill(0, 0, 65537),
            m.read_u64(65529).map(drop),
            m.read_vals(65280, 33).map(drop),
        ];
        for r in outside {
            let e = r.unwrap_err();
            assert!(e.is(ScErrorType::WasmVm, ScErrorCode::IndexBounds), "{:?}", e);
        }
        assert!(m.read(65536, 0).is_ok());
    }

    #[test]
    fn words_that_are_no_values_are_refused() {
        let mut m = LinearMemory::with_pages(1);
        m.write_vals(0, &[Val::TRUE, Val::VOID]).unwrap();
        assert_eq!(m.read_vals(0, 2).unwrap(), [Val::TRUE, Val::VOID]);
        m.write_u64(8, i64::MAX as u64).unwrap();
        let e = m.read_vals(0, 2).unwrap_err();
        assert!(e.is(ScErrorType::Value, ScErrorCode::InvalidInput), "{:?}", e);
    }
}
