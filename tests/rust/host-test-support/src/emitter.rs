//! Builds small wasm modules: host functions imported by name, functions of
//! straight-line code over 64-bit values, one page of linear memory. Every
//! instruction is checked against the operand stack as it is written, so a
//! wrong builder fails where it goes wrong, not in the host.

use crate::val::{Symbol, SymbolSmall, U32Val, Val};
use crate::wasm::{self, FuncType, Instr, ValType};

/// The number of parameters of a function; each one, and its result, is a
/// 64-bit value.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct Arity(pub u32);

/// A local of a function: its parameters first, then its other locals.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct LocalRef(pub u32);

/// What `FuncEmitter::push` puts on the operand stack.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Operand {
    Local(LocalRef),
    Const(Val),
}

impl From<LocalRef> for Operand {
    fn from(l: LocalRef) -> Operand {
        Operand::Local(l)
    }
}

impl From<Val> for Operand {
    fn from(v: Val) -> Operand {
        Operand::Const(v)
    }
}

impl From<Symbol> for Operand {
    fn from(s: Symbol) -> Operand {
        Operand::Const(s.to_val())
    }
}

impl From<SymbolSmall> for Operand {
    fn from(s: SymbolSmall) -> Operand {
        Operand::Const(s.to_val())
    }
}

impl From<U32Val> for Operand {
    fn from(v: U32Val) -> Operand {
        Operand::Const(v.to_val())
    }
}

/// A function of the module being built: an import or one of its own.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct FuncRef(Callee);

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Callee {
    Import(u32),
    Own(u32),
}

/// The protocol version that test modules are built for.
pub const TEST_PROTOCOL: u32 = 21;

#[derive(Clone, Copy, Debug)]
enum Op {
    Instr(Instr),
    Call(Callee),
}

struct OwnFunc {
    type_index: u32,
    locals: u32,
    code: Vec<Op>,
}

/// A wasm module under construction.
pub struct ModEmitter {
    protocol: u32,
    types: Vec<FuncType>,
    imports: Vec<wasm::Import>,
    funcs: Vec<OwnFunc>,
    exports: Vec<(String, Callee)>,
}

impl ModEmitter {
    /// An empty module for the protocol version of the test host.
    pub fn default_with_test_protocol() -> ModEmitter {
        ModEmitter::with_protocol(TEST_PROTOCOL)
    }

    /// An empty module whose environment meta names this protocol version.
    pub fn with_protocol(protocol: u32) -> ModEmitter {
        ModEmitter { protocol, types: Vec::new(), imports: Vec::new(), funcs: Vec::new(), exports: Vec::new() }
    }

    fn type_index(&mut self, arity: Arity) -> u32 {
        let t = FuncType { params: vec![ValType::I64; arity.0 as usize], results: vec![ValType::I64] };
        match self.types.iter().position(|u| *u == t) {
            Some(i) => i as u32,
            None => {
                self.types.push(t);
                self.types.len() as u32 - 1
            }
        }
    }

    /// Imports the host function `field` of `module`, which takes `arity`
    /// values and returns one.
    pub fn import_func(&mut self, module: &str, field: &str, arity: Arity) -> FuncRef {
        let type_index = self.type_index(arity);
        self.imports.push(wasm::Import { module: module.to_string(), field: field.to_string(), type_index });
        FuncRef(Callee::Import(self.imports.len() as u32 - 1))
    }

    /// Starts a function of `arity` parameters and `locals` further locals.
    pub fn func(mut self, arity: Arity, locals: u32) -> FuncEmitter {
        let type_index = self.type_index(arity);
        let locals_total = arity.0.checked_add(locals).expect("too many locals");
        FuncEmitter { module: self, type_index, locals, locals_total, code: Vec::new(), stack: Vec::new() }
    }

    fn callee_arity(&self, callee: Callee) -> u32 {
        let type_index = match callee {
            Callee::Import(i) => self.imports[i as usize].type_index,
            Callee::Own(i) => self.funcs[i as usize].type_index,
        };
        self.types[type_index as usize].params.len() as u32
    }

    fn index_of(&self, callee: Callee) -> u32 {
        match callee {
            Callee::Import(i) => i,
            Callee::Own(i) => self.imports.len() as u32 + i,
        }
    }

    /// The module's bytes: a wasm module with one page of memory and the
    /// environment meta custom section.
    pub fn finish(self) -> Vec<u8> {
        let funcs = self
            .funcs
            .iter()
            .map(|f| wasm::Func {
                type_index: f.type_index,
                locals: vec![ValType::I64; f.locals as usize],
                code: f
                    .code
                    .iter()
                    .map(|op| match *op {
                        Op::Instr(i) => i,
                        Op::Call(c) => Instr::Call(self.index_of(c)),
                    })
                    .collect(),
            })
            .collect();
        let exports = self.exports.iter().map(|(n, c)| (n.clone(), self.index_of(*c))).collect();
        wasm::encode(&wasm::Module {
            types: self.types.clone(),
            imports: self.imports.clone(),
            funcs,
            memory_pages: Some(1),
            exports,
            interface_version: Some(u64::from(self.protocol) << 32),
        })
    }
}

/// A function under construction. The methods append the instruction of
/// their name; each panics when the operand stack does not hold what the
/// instruction takes.
pub struct FuncEmitter {
    module: ModEmitter,
    type_index: u32,
    locals: u32,
    locals_total: u32,
    code: Vec<Op>,
    stack: Vec<ValType>,
}

impl FuncEmitter {
    fn pop(&mut self, want: ValType, what: &str) {
        match self.stack.pop() {
            Some(t) if t == want => {}
            found => panic!("{} takes an {:?} operand, the stack has {:?}", what, want, found),
        }
    }

    fn instr(&mut self, i: Instr) {
        self.code.push(Op::Instr(i));
    }

    /// Pushes a local (`Operand::Local`) or a constant value.
    pub fn push<T: Into<Operand>>(&mut self, operand: T) {
        match operand.into() {
            Operand::Local(LocalRef(l)) => {
                assert!(l < self.locals_total, "local {} of a function with {} locals", l, self.locals_total);
                self.instr(Instr::LocalGet(l));
            }
            Operand::Const(v) => self.instr(Instr::I64Const(v.get_payload() as i64)),
        }
        self.stack.push(ValType::I64);
    }

    pub fn i32_const(&mut self, v: i32) {
        self.instr(Instr::I32Const(v));
        self.stack.push(ValType::I32);
    }

    pub fn i64_const(&mut self, v: i64) {
        self.instr(Instr::I64Const(v));
        self.stack.push(ValType::I64);
    }

    /// Calls `f` with the top `arity` operands; its result is pushed.
    pub fn call_func(&mut self, f: FuncRef) {
        for _ in 0..self.module.callee_arity(f.0) {
            self.pop(ValType::I64, "call");
        }
        self.code.push(Op::Call(f.0));
        self.stack.push(ValType::I64);
    }

    /// Drops the top operand.
    pub fn drop(&mut self) {
        assert!(self.stack.pop().is_some(), "drop of an empty stack");
        self.instr(Instr::Drop);
    }

    /// `memory.fill`: destination, byte value and length, all i32.
    pub fn memory_fill(&mut self) {
        for _ in 0..3 {
            self.pop(ValType::I32, "memory.fill");
        }
        self.instr(Instr::MemoryFill);
    }

    /// `i64.store8` of the value on top at the address below it; `align` is
    /// the power of two the address is said to be aligned to (0 here),
    /// `offset` is added to the address.
    pub fn i64_store8(&mut self, align: u32, offset: u32) {
        assert_eq!(align, 0, "an 8-bit store is aligned to 2^0");
        self.store(Instr::I64Store8 { align, offset }, "i64.store8");
    }

    /// `i64.store`, little-endian, as `i64_store8`; `align` is at most 3.
    pub fn i64_store(&mut self, align: u32, offset: u32) {
        assert!(align <= 3, "a 64-bit store is aligned to 2^3 at most");
        self.store(Instr::I64Store { align, offset }, "i64.store");
    }

    fn store(&mut self, i: Instr, what: &str) {
        self.pop(ValType::I64, what);
        self.pop(ValType::I32, what);
        self.instr(i);
    }

    fn close(mut self) -> (ModEmitter, Callee) {
        assert!(self.stack == [ValType::I64], "a function ends with its one result on the stack, not {:?}", self.stack);
        self.module.funcs.push(OwnFunc { type_index: self.type_index, locals: self.locals, code: self.code });
        let callee = Callee::Own(self.module.funcs.len() as u32 - 1);
        (self.module, callee)
    }

    /// Closes the function and exports it as `name`.
    pub fn finish_and_export(self, name: &str) -> ModEmitter {
        let (mut module, callee) = self.close();
        assert!(!module.exports.iter().any(|(n, _)| n == name), "export {:?} is there twice", name);
        module.exports.push((name.to_string(), callee));
        module
    }

    /// Closes the function without exporting it; others may call it.
    pub fn finish_func(self) -> (ModEmitter, FuncRef) {
        let (module, callee) = self.close();
        (module, FuncRef(callee))
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::val::TestVal;

    #[test]
    fn builds_the_module_that_it_records() {
        let mut me = ModEmitter::default_with_test_protocol();
        let f0 = me.import_func("x", "_", Arity(2));
        let f1 = me.import_func("y", "0", Arity(0));
        let mut fe = me.func(Arity(2), 1);
        fe.i32_const(0);
        fe.i32_const(0);
        fe.i32_const(65536);
        fe.memory_fill();
        fe.i32_const(8);
        fe.i64_const(-1);
        fe.i64_store(3, 16);
        fe.push(Operand::Local(LocalRef(1)));
        fe.push(Operand::Local(LocalRef(2)));
        fe.call_func(f0);
        fe.drop();
        fe.call_func(f1);
        let (me, helper) = fe.finish_func();
        let mut fe = me.func(Arity(0), 0);
        fe.push(U32Val::test_val());
        fe.push(Val::VOID);
        fe.call_func(helper);
        let m = wasm::decode(&fe.finish_and_export("test").finish()).unwrap();
        assert_eq!(m.imports.len(), 2);
        // One type per arity.
        assert_eq!(m.types.len(), 2);
        assert_eq!(m.funcs[0].locals, [ValType::I64]);
        assert_eq!(m.funcs[0].code[6], Instr::I64Store { align: 3, offset: 16 });
        // Calls of the module's own functions come after the imports.
        assert_eq!(m.funcs[0].code[9], Instr::Call(0));
        assert_eq!(m.funcs[0].code[11], Instr::Call(1));
        assert_eq!(m.funcs[1].code[2], Instr::Call(2));
        assert_eq!(m.export("test"), Some(3));
        assert_eq!(m.interface_version, Some(21 << 32));
        assert_eq!(m.memory_pages, Some(1));
    }

    #[test]
    #[should_panic(expected = "call takes an I64 operand, the stack has Some(I32)")]
    fn a_call_without_its_operands_fails_where_it_is_written() {
        let mut me = ModEmitter::default_with_test_protocol();
        let f0 = me.import_func("x", "_", Arity(1));
        let mut fe = me.func(Arity(0), 0);
        fe.i32_const(1);
        fe.call_func(f0);
    }

    #[test]
    #[should_panic(expected = "a function ends with its one result on the stack")]
    fn a_function_must_leave_exactly_its_result() {
        let me = ModEmitter::default_with_test_protocol();
        let mut fe = me.func(Arity(1), 0);
        fe.push(Operand::Local(LocalRef(0)));
        fe.push(Operand::Local(LocalRef(0)));
        fe.finish_and_export("test");
    }

    #[test]
    #[should_panic(expected = "local 3 of a function with 3 locals")]
    fn locals_beyond_the_function_are_refused() {
        let me = ModEmitter::default_with_test_protocol();
        let mut fe = me.func(Arity(2), 1);
        fe.push(Operand::Local(LocalRef(3)));
    }
}
