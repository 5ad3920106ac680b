//! The test host: objects, registered contracts, the budget, and the calls
//! of host functions with the checks a real host makes before it runs one.

use crate::error::{err, internal, invalid_input, HostError, ScErrorCode, ScErrorType};
use crate::functions;
use crate::interface::{FunctionDecl, Interface, ValueType};
use crate::object::*;
use crate::val::*;
use crate::vm::{Instance, LinearMemory, Value};
use crate::wasm;
use std::cell::{Cell, RefCell};
use std::cmp::Ordering;
use std::collections::BTreeMap;
use std::fmt;
use std::rc::Rc;

/// The protocol version of the ledger that a test host closes.
pub const LEDGER_PROTOCOL_VERSION: u32 = 21;
/// The steps a host may take before its budget is spent, unless reset.
pub const DEFAULT_BUDGET: u64 = 10_000_000;
/// The most objects one host holds; the handle of every `test_val()` lies beyond.
pub const MAX_OBJECTS: u32 = INVALID_HANDLE - 1;
/// How deep the host follows vectors and maps inside each other.
const MAX_DEPTH: u32 = 100;

/// What a host may spend: one step per wasm instruction, more per host function.
#[derive(Debug)]
pub struct Budget {
    limit: Cell<Option<u64>>,
    used: Cell<u64>,
}

impl Budget {
    fn new() -> Budget {
        Budget { limit: Cell::new(Some(DEFAULT_BUDGET)), used: Cell::new(0) }
    }

    /// No limit from now on; nothing spent.
    pub fn reset_unlimited(&self) -> Result<(), HostError> {
        self.limit.set(None);
        self.used.set(0);
        Ok(())
    }

    /// A limit of `steps` from now on; nothing spent.
    pub fn reset_limit(&self, steps: u64) -> Result<(), HostError> {
        self.limit.set(Some(steps));
        self.used.set(0);
        Ok(())
    }

    pub fn used(&self) -> u64 {
        self.used.get()
    }

    /// Spends `steps`; fails with (`Budget`, `ExceededLimit`) beyond the limit.
    pub fn charge(&self, steps: u64) -> Result<(), HostError> {
        let used = self.used.get().saturating_add(steps);
        self.used.set(used);
        match self.limit.get() {
            Some(limit) if used > limit => Err(err(
                ScErrorType::Budget,
                ScErrorCode::ExceededLimit,
                format!("{} steps spent, the limit is {}", used, limit),
            )),
            _ => Ok(()),
        }
    }
}

/// A host function's code. It runs once the arguments passed the checks of
/// their declared types and every object handle among them is live; it
/// returns the raw 64 bits of its result (a value's payload, or an integer).
pub type HostFn = fn(&mut CallContext<'_>) -> Result<u64, HostError>;

/// What a host function sees of its call.
pub struct CallContext<'a> {
    host: &'a Host,
    function: &'static FunctionDecl,
    args: &'a [u64],
    memory: &'a mut LinearMemory,
}

impl<'a> CallContext<'a> {
    pub fn host(&self) -> &'a Host {
        self.host
    }

    pub fn function(&self) -> &'static FunctionDecl {
        self.function
    }

    /// The raw bits of argument `i`.
    pub fn raw(&self, i: usize) -> u64 {
        self.args[i]
    }

    /// Argument `i` as a value.
    pub fn val(&self, i: usize) -> Result<Val, HostError> {
        Val::from_payload(self.args[i]).ok_or_else(|| internal(format!("argument {} is no value", i)))
    }

    /// Argument `i`, a `U32Val`, as its number.
    pub fn u32(&self, i: usize) -> Result<u32, HostError> {
        Ok(U32Val::try_from(self.val(i)?)?.into())
    }

    /// The linear memory of the calling contract.
    pub fn memory(&mut self) -> &mut LinearMemory {
        self.memory
    }
}

/// What a host saw: the calls of contracts and of host functions, in order.
#[derive(Clone, Debug, PartialEq, Eq)]
pub enum Observation {
    /// `Host::call` of a contract's export, with its arguments and outcome.
    ContractCall { export: String, args: Vec<Val>, outcome: Result<Val, (ScErrorType, ScErrorCode)> },
    /// A host function that a contract called, and its raw result or error.
    HostFnCall { name: &'static str, outcome: Result<u64, (ScErrorType, ScErrorCode)> },
}

struct Contract {
    address: [u8; 32],
    module: Rc<wasm::Module>,
}

/// A host for tests. Everything it holds lives as long as it does; it runs
/// registered contracts in fresh instances, one per call.
pub struct Host {
    objects: RefCell<Vec<HostObject>>,
    contracts: RefCell<Vec<Contract>>,
    interface: Cell<Option<&'static Interface>>,
    protocol: Cell<u32>,
    debug: Cell<bool>,
    budget: Budget,
    host_fns: RefCell<BTreeMap<&'static str, HostFn>>,
    observations: RefCell<Vec<Observation>>,
    diagnostics: RefCell<Vec<String>>,
    next_address: Cell<u64>,
}

impl fmt::Debug for Host {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Host")
            .field("objects", &self.objects.borrow().len())
            .field("contracts", &self.contracts.borrow().len())
            .field("protocol", &self.protocol.get())
            .finish()
    }
}

fn error_pair(e: &HostError) -> (ScErrorType, ScErrorCode) {
    (e.error_type(), e.error_code())
}

fn describe(raw: u64) -> String {
    match Val::from_payload(raw) {
        Some(v) => format!("{:?}", v),
        None => format!("no value ({:#x})", raw),
    }
}

impl Host {
    /// A fresh host at the current ledger protocol, with the default budget
    /// and no interface yet (`observe_host!` gives it one).
    pub fn test_host_with_recording_footprint() -> Host {
        Host {
            objects: RefCell::new(Vec::new()),
            contracts: RefCell::new(Vec::new()),
            interface: Cell::new(None),
            protocol: Cell::new(LEDGER_PROTOCOL_VERSION),
            debug: Cell::new(false),
            budget: Budget::new(),
            host_fns: RefCell::new(BTreeMap::new()),
            observations: RefCell::new(Vec::new()),
            diagnostics: RefCell::new(Vec::new()),
            next_address: Cell::new(0),
        }
    }

    /// The host functions that contracts may import.
    pub fn set_interface(&self, interface: &'static Interface) {
        self.interface.set(Some(interface));
    }

    pub fn interface(&self) -> Option<&'static Interface> {
        self.interface.get()
    }

    pub fn as_budget(&self) -> &Budget {
        &self.budget
    }

    /// Keeps the message of every failed call as a diagnostic.
    pub fn enable_debug(&self) -> Result<(), HostError> {
        self.debug.set(true);
        Ok(())
    }

    pub fn diagnostics(&self) -> Vec<String> {
        self.diagnostics.borrow().clone()
    }

    /// A contract's log message and values, kept as a diagnostic when debugging.
    pub(crate) fn log(&self, message: String, vals: Vec<Val>) {
        if self.debug.get() {
            self.diagnostics.borrow_mut().push(format!("log: {:?} {:?}", message, vals));
        }
    }

    pub fn get_ledger_protocol_version(&self) -> Result<u32, HostError> {
        Ok(self.protocol.get())
    }

    /// The protocol of the ledger from now on: host functions outside their
    /// range at that version cannot be imported.
    pub fn set_ledger_protocol_version(&self, protocol: u32) {
        self.protocol.set(protocol);
    }

    /// The code of host function `name` from now on, in place of the one
    /// this host has (if any).
    pub fn set_host_fn(&self, name: &'static str, f: HostFn) {
        self.host_fns.borrow_mut().insert(name, f);
    }

    pub fn observations(&self) -> Vec<Observation> {
        self.observations.borrow().clone()
    }

    // Objects.

    /// Adds an object; the handle names it as long as the host lives.
    pub fn add_host_object<T: HostObjectType>(&self, x: T) -> Result<T::Handle, HostError> {
        let v = self.add_object(x.into_host_object())?;
        Ok(T::handle_of(v.object_handle().expect("an object handle")))
    }

    /// Adds an object of any kind; its handle as a value.
    pub fn add_object(&self, object: HostObject) -> Result<Val, HostError> {
        let mut objects = self.objects.borrow_mut();
        if objects.len() >= MAX_OBJECTS as usize {
            return Err(err(ScErrorType::Object, ScErrorCode::ExceededLimit, "too many objects"));
        }
        let handle = objects.len() as u32;
        let tag = object.tag();
        objects.push(object);
        Ok(Val::from_object_handle(tag, handle).expect("an object kind"))
    }

    /// Runs `f` on the object a handle names; a handle that names no object
    /// of its kind fails with (`Value`, `InvalidInput`).
    pub fn visit_object<R>(&self, v: Val, f: impl FnOnce(&HostObject) -> R) -> Result<R, HostError> {
        let handle = v.object_handle().ok_or_else(|| invalid_input(format!("{:?} is no object", v)))?;
        let objects = self.objects.borrow();
        match objects.get(handle as usize) {
            Some(o) if o.tag() == v.tag() => Ok(f(o)),
            _ => Err(invalid_input(format!("{:?} is no live object's handle", v))),
        }
    }

    /// Fails for an object handle that names no object of its kind.
    pub fn check_val(&self, v: Val) -> Result<(), HostError> {
        if v.is_object() {
            self.visit_object(v, |_| ())?;
        }
        Ok(())
    }

    pub fn bytes_of(&self, b: BytesObject) -> Result<Vec<u8>, HostError> {
        self.visit_object(b.to_val(), |o| match o {
            HostObject::Bytes(x) => x.clone(),
            _ => unreachable!("the tag names the variant"),
        })
    }

    pub fn string_of(&self, s: StringObject) -> Result<Vec<u8>, HostError> {
        self.visit_object(s.to_val(), |o| match o {
            HostObject::String(x) => x.clone(),
            _ => unreachable!("the tag names the variant"),
        })
    }

    /// The characters of a symbol, small or an object.
    pub fn symbol_of(&self, s: Symbol) -> Result<Vec<u8>, HostError> {
        let v = s.to_val();
        match small_symbol_text(v) {
            Some(text) => Ok(text.into_bytes()),
            None => self.visit_object(v, |o| match o {
                HostObject::Symbol(x) => x.clone(),
                _ => unreachable!("the tag names the variant"),
            }),
        }
    }

    pub fn vec_of(&self, v: VecObject) -> Result<Vec<Val>, HostError> {
        self.visit_object(v.to_val(), |o| match o {
            HostObject::Vec(x) => x.clone(),
            _ => unreachable!("the tag names the variant"),
        })
    }

    pub fn map_of(&self, m: MapObject) -> Result<Vec<(Val, Val)>, HostError> {
        self.visit_object(m.to_val(), |o| match o {
            HostObject::Map(x) => x.clone(),
            _ => unreachable!("the tag names the variant"),
        })
    }

    pub(crate) fn new_account_address(&self) -> ScAddress {
        ScAddress::Account(self.next_address_bytes(b"kavrin test account"))
    }

    fn next_address_bytes(&self, prefix: &[u8]) -> [u8; 32] {
        let n = self.next_address.get();
        self.next_address.set(n + 1);
        let mut id = [0u8; 32];
        id[..prefix.len()].copy_from_slice(prefix);
        id[24..].copy_from_slice(&n.to_be_bytes());
        id
    }

    // The order of values.

    /// The host's order of values: by kind (small and object forms of a
    /// number together), then by content; objects compare by what they hold.
    pub fn compare(&self, a: Val, b: Val) -> Result<Ordering, HostError> {
        self.compare_at(a, b, 0)
    }

    fn compare_at(&self, a: Val, b: Val, depth: u32) -> Result<Ordering, HostError> {
        if depth > MAX_DEPTH {
            return Err(err(ScErrorType::Context, ScErrorCode::ExceededLimit, "values nested too deep"));
        }
        let (ka, kb) = (self.key(a)?, self.key(b)?);
        Ok(match (ka, kb) {
            (Key::Vec(x), Key::Vec(y)) => {
                for (p, q) in x.iter().zip(&y) {
                    let o = self.compare_at(*p, *q, depth + 1)?;
                    if o != Ordering::Equal {
                        return Ok(o);
                    }
                }
                x.len().cmp(&y.len())
            }
            (Key::Map(x), Key::Map(y)) => {
                for ((pk, pv), (qk, qv)) in x.iter().zip(&y) {
                    let o = self.compare_at(*pk, *qk, depth + 1)?.then(self.compare_at(*pv, *qv, depth + 1)?);
                    if o != Ordering::Equal {
                        return Ok(o);
                    }
                }
                x.len().cmp(&y.len())
            }
            (x, y) => x.cmp(&y),
        })
    }

    fn key(&self, v: Val) -> Result<Key, HostError> {
        let object = |v: Val| self.visit_object(v, |o| o.clone());
        Ok(match v.tag() {
            Tag::False => Key::Bool(false),
            Tag::True => Key::Bool(true),
            Tag::Void => Key::Void,
            Tag::Error => {
                let e = Error::try_from(v)?;
                Key::Error(e.kind(), e.code())
            }
            Tag::U32Val => Key::U32(U32Val::try_from(v)?.into()),
            Tag::I32Val => Key::I32(I32Val::try_from(v)?.into()),
            Tag::U64Small => Key::U64(v.body()),
            Tag::I64Small => Key::I64(v.signed_body()),
            Tag::TimepointSmall => Key::Timepoint(v.body()),
            Tag::DurationSmall => Key::Duration(v.body()),
            Tag::U128Small => Key::U128(u128::from(v.body())),
            Tag::I128Small => Key::I128(i128::from(v.signed_body())),
            Tag::U256Small => Key::U256(wide(i128::from(v.body()))),
            Tag::I256Small => Key::I256(signed_order(wide(i128::from(v.signed_body())))),
            Tag::SymbolSmall => Key::Symbol(small_symbol_text(v).expect("checked when made").into_bytes()),
            _ => match object(v)? {
                HostObject::U64(x) => Key::U64(x),
                HostObject::I64(x) => Key::I64(x),
                HostObject::Timepoint(x) => Key::Timepoint(x),
                HostObject::Duration(x) => Key::Duration(x),
                HostObject::U128(x) => Key::U128(x),
                HostObject::I128(x) => Key::I128(x),
                HostObject::U256(x) => Key::U256(x),
                HostObject::I256(x) => Key::I256(signed_order(x)),
                HostObject::Bytes(x) => Key::Bytes(x),
                HostObject::String(x) => Key::String(x),
                HostObject::Symbol(x) => Key::Symbol(x),
                HostObject::Vec(x) => Key::Vec(x),
                HostObject::Map(x) => Key::Map(x),
                HostObject::Address(x) => Key::Address(x),
            },
        })
    }

    // Contracts.

    /// Registers a contract; panics when the bytes are no module this host
    /// runs (see `try_register_test_contract_wasm`).
    pub fn register_test_contract_wasm(&self, wasm: &[u8]) -> AddressObject {
        self.try_register_test_contract_wasm(wasm).unwrap_or_else(|e| panic!("cannot register the contract: {:?}", e))
    }

    /// Registers a contract; bytes that are no module this host runs fail
    /// with (`WasmVm`, `InvalidInput`).
    pub fn try_register_test_contract_wasm(&self, wasm: &[u8]) -> Result<AddressObject, HostError> {
        let module = wasm::decode(wasm).map_err(|e| {
            err(ScErrorType::WasmVm, ScErrorCode::InvalidInput, format!("not a module this host runs: {}", e))
        })?;
        let address = self.next_address_bytes(b"kavrin test contract");
        self.contracts.borrow_mut().push(Contract { address, module: Rc::new(module) });
        self.add_host_object(ScAddress::Contract(address))
    }

    /// Calls export `func` of a registered contract with the values of `args`.
    pub fn call(&self, contract: AddressObject, func: Symbol, args: VecObject) -> Result<Val, HostError> {
        let export = self.symbol_of(func).map(|s| String::from_utf8_lossy(&s).into_owned());
        let arg_vals = self.vec_of(args);
        let result = match (&export, &arg_vals) {
            (Ok(export), Ok(vals)) => self.run(contract, export, vals),
            (Err(e), _) | (_, Err(e)) => Err(e.clone()),
        };
        self.observations.borrow_mut().push(Observation::ContractCall {
            export: export.unwrap_or_default(),
            args: arg_vals.unwrap_or_default(),
            outcome: result.as_ref().map(|v| *v).map_err(error_pair),
        });
        if let Err(e) = &result {
            if self.debug.get() {
                self.diagnostics.borrow_mut().push(format!("{:?}", e));
            }
        }
        result
    }

    fn run(&self, contract: AddressObject, export: &str, args: &[Val]) -> Result<Val, HostError> {
        let address = self.visit_object(contract.to_val(), |o| match o {
            HostObject::Address(a) => *a,
            _ => unreachable!("the tag names the variant"),
        })?;
        let module = match address {
            ScAddress::Contract(id) => {
                self.contracts.borrow().iter().find(|c| c.address == id).map(|c| c.module.clone())
            }
            ScAddress::Account(_) => None,
        }
        .ok_or_else(|| err(ScErrorType::Storage, ScErrorCode::MissingValue, format!("no contract at {:?}", address)))?;
        let protocol = self.protocol.get();
        if let Some(built_for) = module.interface_version.map(|v| (v >> 32) as u32) {
            if built_for > protocol {
                return Err(err(
                    ScErrorType::WasmVm,
                    ScErrorCode::InvalidInput,
                    format!("the contract is built for protocol {}, the ledger is at {}", built_for, protocol),
                ));
            }
        }
        let func = module.export(export).ok_or_else(|| {
            err(ScErrorType::WasmVm, ScErrorCode::MissingValue, format!("the contract exports no {:?}", export))
        })?;
        let ty = module.func_type(func).expect("checked when the module was read");
        if ty.params.len() != args.len() || ty.results.len() != 1 {
            return Err(err(
                ScErrorType::WasmVm,
                ScErrorCode::UnexpectedSize,
                format!("{:?} takes {} values, the call passes {}", export, ty.params.len(), args.len()),
            ));
        }
        if ty.params.iter().chain(&ty.results).any(|t| *t != wasm::ValType::I64) {
            return Err(err(
                ScErrorType::WasmVm,
                ScErrorCode::UnexpectedType,
                format!("{:?} takes other than values", export),
            ));
        }
        let mut instance = Instance::new(self, &module)?;
        let wasm_args: Vec<Value> = args.iter().map(|v| Value::I64(v.get_payload() as i64)).collect();
        match instance.invoke(func, &wasm_args)?.as_slice() {
            [Value::I64(raw)] => Val::from_payload(*raw as u64)
                .ok_or_else(|| invalid_input(format!("{:?} returned {}", export, describe(*raw as u64)))),
            other => Err(internal(format!("{:?} ended with {:?}", export, other))),
        }
    }

    /// A contract's call of a host function: the arguments checked against
    /// the declared types, then every object handle among them, then the
    /// function's code, whose result is checked against the declared type.
    pub(crate) fn dispatch(
        &self,
        decl: &'static FunctionDecl,
        args: &[u64],
        memory: &mut LinearMemory,
    ) -> Result<u64, HostError> {
        let result = self.dispatch_checked(decl, args, memory);
        self.observations.borrow_mut().push(Observation::HostFnCall {
            name: decl.name,
            outcome: result.as_ref().map(|r| *r).map_err(error_pair),
        });
        result
    }

    fn dispatch_checked(
        &self,
        decl: &'static FunctionDecl,
        args: &[u64],
        memory: &mut LinearMemory,
    ) -> Result<u64, HostError> {
        self.budget.charge(10)?;
        let declared = |ty: &str| {
            ValueType::from_name(ty).ok_or_else(|| {
                internal(format!("`{}` names the type `{}`, which this host cannot check", decl.name, ty))
            })
        };
        let types = decl.args.iter().map(|a| declared(a.ty)).collect::<Result<Vec<_>, _>>()?;
        let ret = declared(decl.ret)?;
        for (i, (t, raw)) in types.iter().zip(args).enumerate() {
            if !t.admits(*raw) {
                return Err(invalid_input(format!(
                    "argument {} of `{}` ({}: {}) is {}",
                    i,
                    decl.name,
                    decl.args[i].name,
                    t.name(),
                    describe(*raw)
                )));
            }
        }
        for (i, (t, raw)) in types.iter().zip(args).enumerate() {
            if let ValueType::Kinds(..) = t {
                let v = Val::from_payload(*raw).expect("admitted as a value");
                self.check_val(v)
                    .map_err(|e| invalid_input(format!("argument {} of `{}`: {}", i, decl.name, e.message())))?;
            }
        }
        let code = self.host_fns.borrow().get(decl.name).copied().or_else(|| functions::builtin(decl));
        let code = code.ok_or_else(|| {
            internal(format!("`{}` has no code in this test host (its arguments passed the checks)", decl.name))
        })?;
        let raw = code(&mut CallContext { host: self, function: decl, args, memory })?;
        if !ret.admits(raw) {
            return Err(internal(format!("`{}` returned {}, which is no {}", decl.name, describe(raw), ret.name())));
        }
        Ok(raw)
    }
}

/// What values are ordered by: the kind, then the content.
#[derive(PartialEq, Eq, PartialOrd, Ord)]
enum Key {
    Bool(bool),
    Void,
    Error(ScErrorType, u32),
    U32(u32),
    I32(i32),
    U64(u64),
    I64(i64),
    Timepoint(u64),
    Duration(u64),
    U128(u128),
    I128(i128),
    U256([u8; 32]),
    I256([u8; 32]),
    Bytes(Vec<u8>),
    String(Vec<u8>),
    Symbol(Vec<u8>),
    Vec(Vec<Val>),
    Map(Vec<(Val, Val)>),
    Address(ScAddress),
}

/// A number as 32 big-endian two's-complement bytes.
fn wide(v: i128) -> [u8; 32] {
    let mut out = if v < 0 { [0xff; 32] } else { [0; 32] };
    out[16..].copy_from_slice(&v.to_be_bytes());
    out
}

/// Two's-complement bytes that compare as their numbers do.
fn signed_order(mut b: [u8; 32]) -> [u8; 32] {
    b[0] ^= 0x80;
    b
}

/// A host that records what it sees for its test: made by `observe_host!`.
/// It stands for the host (it dereferences to it); when it is dropped while
/// the test panics, it prints what the host saw.
pub struct ObservedHost {
    host: Host,
    label: String,
}

impl ObservedHost {
    pub fn new(host: Host, interface: &'static Interface, label: impl Into<String>) -> ObservedHost {
        host.set_interface(interface);
        ObservedHost { host, label: label.into() }
    }

    pub fn label(&self) -> &str {
        &self.label
    }
}

impl std::ops::Deref for ObservedHost {
    type Target = Host;
    fn deref(&self) -> &Host {
        &self.host
    }
}

/// The observations of one host, handed to `collect_observations`.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct HostReport {
    pub label: String,
    pub observations: Vec<Observation>,
}

thread_local! {
    static COLLECTED: RefCell<Option<Vec<HostReport>>> = RefCell::new(None);
}

impl Drop for ObservedHost {
    fn drop(&mut self) {
        let observations = self.host.observations();
        if std::thread::panicking() {
            eprintln!("what the host of {} saw:", self.label);
            for o in &observations {
                eprintln!("  {:?}", o);
            }
        }
        let label = std::mem::take(&mut self.label);
        COLLECTED.with(|c| {
            if let Some(reports) = c.borrow_mut().as_mut() {
                reports.push(HostReport { label, observations });
            }
        });
    }
}

/// Runs `f` and returns, with its result, the reports of every observed
/// host that was dropped on this thread meanwhile.
pub fn collect_observations<R>(f: impl FnOnce() -> R) -> (R, Vec<HostReport>) {
    struct Restore(Option<Vec<HostReport>>);
    impl Drop for Restore {
        fn drop(&mut self) {
            let outer = self.0.take();
            COLLECTED.with(|c| *c.borrow_mut() = outer);
        }
    }
    let outer = COLLECTED.with(|c| c.borrow_mut().replace(Vec::new()));
    let restore = Restore(outer);
    let r = f();
    let reports = COLLECTED.with(|c| c.borrow_mut().take()).unwrap_or_default();
    drop(restore);
    (r, reports)
}
