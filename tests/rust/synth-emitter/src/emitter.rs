//! The function emitter that the expression enums of
//! `generate_synth_wasm_expr_type!` write their code into.
//!
//! The enums name `crate::Emit`, `crate::FuncEmitter` and `crate::Operand`, and
//! call one emitter method per host function of their interface file. So every
//! crate that expands the macro over a file compiles this source as a module
//! `emitter` of its own and then invokes `expression_enums!` with the file,
//! which puts the emitter's items at the crate root, has
//! `call_macro_with_all_host_functions! { host_function_methods }` add the
//! host-function methods of the file, and expands the enums.
//!
//! The code is recorded as wasm instructions over 64-bit words: an expression
//! either is a constant, or lives in a local that the code stored it in.

use kavrin_env_common::{Bool, Error, I32Val, StorageType, Symbol, U32Val, Val, Void};
use std::collections::BTreeMap;
use std::fmt;

/// A local of the function being emitted.
#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Local(pub u32);

/// Where the value of an emitted expression is found.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Operand {
    /// A word known when the code is written.
    Const(i64),
    /// A word that the code has stored in this local.
    Local(Local),
}

impl From<Local> for Operand {
    fn from(l: Local) -> Operand {
        Operand::Local(l)
    }
}

/// A host value as the word that stands for it.
impl From<Val> for Operand {
    fn from(v: Val) -> Operand {
        Operand::Const(v.get_payload() as i64)
    }
}

macro_rules! operand_from_host_value {
    ($($t:ty),*) => {
        $(
            impl From<$t> for Operand {
                fn from(v: $t) -> Operand {
                    Operand::from(Val::from(v))
                }
            }
        )*
    };
}

operand_from_host_value!(Void, Bool, U32Val, I32Val, Error, Symbol, StorageType);

/// A plain 64-bit integer is its own word.
impl From<i64> for Operand {
    fn from(v: i64) -> Operand {
        Operand::Const(v)
    }
}

/// The same 64 bits, read as the wasm `i64` they travel as.
impl From<u64> for Operand {
    fn from(v: u64) -> Operand {
        Operand::Const(v as i64)
    }
}

/// One recorded wasm instruction.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Instr {
    I64Const(i64),
    LocalGet(Local),
    LocalSet(Local),
    /// Calls the import of this index; its arguments are on the stack, its result goes there.
    Call(u32),
}

/// A host function as the list macro describes it.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct HostFn {
    pub module: &'static str,
    pub module_export: &'static str,
    pub export: &'static str,
    pub name: &'static str,
    /// The argument types, in order.
    pub args: &'static [&'static str],
    pub returns: &'static str,
}

/// What the expression enums implement.
pub trait Emit {
    /// Writes the code that computes the value and says where the value is.
    fn emit(&self, func_emitter: &mut FuncEmitter) -> Operand;
    /// The most locals that `emit` can allocate: one per host call.
    fn num_locals(&self) -> u32;
}

/// The body of one function as it is written.
#[derive(Debug, Default)]
pub struct FuncEmitter {
    code: Vec<Instr>,
    imports: Vec<HostFn>,
    local_types: Vec<String>,
    locals_by_type: BTreeMap<String, Vec<Local>>,
    local_budget: Option<u32>,
}

impl FuncEmitter {
    pub fn new() -> FuncEmitter {
        FuncEmitter::default()
    }

    /// An emitter that holds the expression to the locals it declared
    /// (`num_locals`): allocating more is a fault of the enums, and panics.
    pub fn with_local_budget(budget: u32) -> FuncEmitter {
        FuncEmitter { local_budget: Some(budget), ..FuncEmitter::default() }
    }

    /// One of the locals of type `ty` stored so far, or none: with n of them,
    /// `index % (n + 1)` picks one when it is below n. Each is set by code
    /// already written, so reading it later is sound.
    pub fn maybe_choose_local(&mut self, ty: &str, index: u8) -> Option<Local> {
        let locals = self.locals_by_type.get(ty)?;
        locals.get(index as usize % (locals.len() + 1)).copied()
    }

    /// Moves the word on top of the stack (a host call's result) into a new local of type `ty`.
    pub fn alloc_and_store_local(&mut self, ty: &str) -> Local {
        let local = Local(self.local_types.len() as u32);
        if let Some(budget) = self.local_budget {
            assert!(local.0 < budget, "local {} of type {} beyond the {} declared", local.0, ty, budget);
        }
        self.local_types.push(ty.to_string());
        self.locals_by_type.entry(ty.to_string()).or_insert_with(Vec::new).push(local);
        self.code.push(Instr::LocalSet(local));
        local
    }

    /// Pushes the word of an operand.
    pub fn push(&mut self, operand: Operand) {
        self.code.push(match operand {
            Operand::Const(word) => Instr::I64Const(word),
            Operand::Local(local) => Instr::LocalGet(local),
        });
    }

    /// Pushes the arguments in order and calls the host function, imported on first use.
    pub fn call_host(&mut self, f: HostFn, args: &[Operand]) {
        assert_eq!(args.len(), f.args.len(), "arguments of {}.{}", f.module, f.name);
        for &a in args {
            self.push(a);
        }
        let index = match self.imports.iter().position(|i| i.module_export == f.module_export && i.export == f.export) {
            Some(i) => i,
            None => {
                self.imports.push(f);
                self.imports.len() - 1
            }
        };
        self.code.push(Instr::Call(index as u32));
    }

    pub fn code(&self) -> &[Instr] {
        &self.code
    }

    pub fn imports(&self) -> &[HostFn] {
        &self.imports
    }

    /// The type of each local, by index.
    pub fn local_types(&self) -> &[String] {
        &self.local_types
    }

    /// The function, returning the word of `result`.
    pub fn finish(mut self, result: Operand) -> FunctionBody {
        self.push(result);
        FunctionBody { locals: self.local_types, imports: self.imports, code: self.code }
    }
}

/// A finished function: its locals, the host functions it imports and its code,
/// which leaves the function's result on the stack.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct FunctionBody {
    pub locals: Vec<String>,
    pub imports: Vec<HostFn>,
    pub code: Vec<Instr>,
}

impl FunctionBody {
    /// How many times each host function is called.
    pub fn host_calls(&self) -> Vec<(HostFn, usize)> {
        let mut counts = vec![0usize; self.imports.len()];
        for i in &self.code {
            if let Instr::Call(n) = i {
                counts[*n as usize] += 1;
            }
        }
        self.imports.iter().copied().zip(counts).collect()
    }

    /// Checks the code as a wasm validator would: every local read after it is
    /// set, every call with its arguments on the stack, one word left at the end.
    pub fn validate(&self) -> Result<(), String> {
        let mut depth = 0usize;
        let mut set = vec![false; self.locals.len()];
        for (at, instr) in self.code.iter().enumerate() {
            match *instr {
                Instr::I64Const(_) => depth += 1,
                Instr::LocalGet(Local(n)) => {
                    if !set.get(n as usize).copied().unwrap_or(false) {
                        return Err(format!("instruction {}: local {} read before it is set", at, n));
                    }
                    depth += 1;
                }
                Instr::LocalSet(Local(n)) => {
                    if n as usize >= set.len() || depth == 0 {
                        return Err(format!("instruction {}: local.set {} without a local or a word", at, n));
                    }
                    set[n as usize] = true;
                    depth -= 1;
                }
                Instr::Call(i) => {
                    let f = self.imports.get(i as usize).ok_or_else(|| format!("instruction {}: no import {}", at, i))?;
                    if depth < f.args.len() {
                        return Err(format!("instruction {}: {} wants {} arguments, {} on the stack", at, f.name, f.args.len(), depth));
                    }
                    depth = depth - f.args.len() + 1;
                }
            }
        }
        if depth != 1 {
            return Err(format!("{} words left at the end, not 1", depth));
        }
        Ok(())
    }
}

/// As wasm text, imports by their export names.
impl fmt::Display for FunctionBody {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        writeln!(f, "(func (result i64)")?;
        for (n, ty) in self.locals.iter().enumerate() {
            writeln!(f, "  (local ${} i64) ;; {}", n, ty)?;
        }
        for instr in &self.code {
            match *instr {
                Instr::I64Const(word) => writeln!(f, "  i64.const {:#x}", word as u64)?,
                Instr::LocalGet(Local(n)) => writeln!(f, "  local.get ${}", n)?,
                Instr::LocalSet(Local(n)) => writeln!(f, "  local.set ${}", n)?,
                Instr::Call(i) => {
                    let h = &self.imports[i as usize];
                    writeln!(f, "  call ${}.{} ;; {}.{}", h.module_export, h.export, h.module, h.name)?
                }
            }
        }
        write!(f, ")")
    }
}

/// The function that computes `expr`, with the locals its enum declares.
pub fn emit_function<E: Emit>(expr: &E) -> FunctionBody {
    let mut func_emitter = FuncEmitter::with_local_budget(expr.num_locals());
    let result = expr.emit(&mut func_emitter);
    func_emitter.finish(result)
}

/// The `HostFn` of one function of the list macro (unused for a file without any).
#[allow(unused_macros)]
macro_rules! host_fn_record {
    ($module:ident, $module_export:literal, $export:literal, $name:ident, ($($ty:ident),*), $ret:ident) => {
        $crate::HostFn {
            module: stringify!($module),
            module_export: $module_export,
            export: $export,
            name: stringify!($name),
            args: &[$(stringify!($ty)),*],
            returns: stringify!($ret),
        }
    };
}

/// Callback of `call_macro_with_all_host_functions!`: one method of
/// `FuncEmitter` per host function, named as the function, one `Operand` per
/// argument; and `HOST_FUNCTIONS`, every host function in file order.
macro_rules! host_function_methods {
    {
        $(
            mod $module:ident $module_export:literal {
                $(
                    $(#[$attr:meta])*
                    { $export:literal, $($min:literal)?, $($max:literal)?, fn $name:ident ( $($arg:ident : $ty:ident),* ) -> $ret:ident }
                )*
            }
        )*
    } => {
        impl $crate::FuncEmitter {
            $(
                $(
                    $(#[$attr])*
                    pub fn $name(&mut self, $($arg: $crate::Operand),*) {
                        self.call_host(
                            host_fn_record!($module, $module_export, $export, $name, ($($ty),*), $ret),
                            &[$($arg),*],
                        );
                    }
                )*
            )*
        }

        pub const HOST_FUNCTIONS: &[$crate::HostFn] = &[
            $( $( host_fn_record!($module, $module_export, $export, $name, ($($ty),*), $ret), )* )*
        ];
    };
}

/// The rest of the crate root of a crate of expression enums, after
/// `#[macro_use] mod emitter;`: the emitter's items, the emitter methods and
/// `HOST_FUNCTIONS` of the interface file `$file`, and its enums.
macro_rules! expression_enums {
    ($file:literal) => {
        pub use $crate::emitter::{
            emit_function, Emit, FuncEmitter, FunctionBody, HostFn, Instr, Local, Operand, SplitMix64,
        };

        kavrin_env_macros::generate_call_macro_with_all_host_functions!($file);
        call_macro_with_all_host_functions! { host_function_methods }

        /// The expression enums. Their variants are named as the functions they stand
        /// for, and an existing-or-sub arm of `num_locals` does not use its index.
        #[allow(non_camel_case_types, unused_imports, unused_variables)]
        mod expr {
            kavrin_env_macros::generate_synth_wasm_expr_type!($file);
        }

        pub use expr::*;
    };
}

/// splitmix64: a seeded source of bytes to draw expressions from, small and
/// the same for the same seed on every machine.
#[derive(Clone, Debug)]
pub struct SplitMix64(pub u64);

impl SplitMix64 {
    pub fn next_u64(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9E37_79B9_7F4A_7C15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
        z ^ (z >> 31)
    }
}
